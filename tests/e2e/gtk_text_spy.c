/* Preloaded into the program by the end-to-end tests: records the texts the program hands GTK for its
   tray tooltip and menu items, which no X property carries, then lets GTK do its work. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void note(const char* what, const char* text) {
  const char* path = getenv("CORLITH_GTK_TEXT_SPY");
  FILE* file = path ? fopen(path, "a") : NULL;
  if (!file) return;
  /* One record a line: line ends and backslashes inside the text are written escaped. */
  fprintf(file, "%s\t", what);
  for (const char* c = text ? text : ""; *c; ++c) {
    if (*c == '\n') fputs("\\n", file);
    else if (*c == '\\') fputs("\\\\", file);
    else fputc(*c, file);
  }
  fputc('\n', file);
  fclose(file);
}

void gtk_status_icon_set_tooltip_text(void* icon, const char* text) {
  void (*next)(void*, const char*);
  *(void**)(&next) = dlsym(RTLD_NEXT, "gtk_status_icon_set_tooltip_text");
  note("tooltip", text);
  next(icon, text);
}

void* gtk_menu_item_new_with_label(const char* label) {
  void* (*next)(const char*);
  *(void**)(&next) = dlsym(RTLD_NEXT, "gtk_menu_item_new_with_label");
  note("menu-item", label);
  return next(label);
}

/* The notice the program hands its own not-connected page, which shows it as text. Only that script
   is recorded: the others carry nothing a test reads. */
void webkit_web_view_evaluate_javascript(void* view, const char* script, long length, const char* world,
                                         const char* source_uri, void* cancellable, void* callback,
                                         void* user_data) {
  void (*next)(void*, const char*, long, const char*, const char*, void*, void*, void*);
  *(void**)(&next) = dlsym(RTLD_NEXT, "webkit_web_view_evaluate_javascript");
  if (script && strstr(script, "showNotConnected")) note("notice", script);
  next(view, script, length, world, source_uri, cancellable, callback, user_data);
}
