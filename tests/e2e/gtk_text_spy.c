/* Preloaded into the program by the end-to-end tests: records the texts the program hands GTK for its
   tray tooltip and menu items, which no X property carries, then lets GTK do its work. It also reads
   what the not-connected page shows, as a user would read it off the screen. */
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

/* The notice the program hands its own not-connected page, for diagnostics: tests read what the page
   shows (below), never what the program meant it to show. */
void webkit_web_view_evaluate_javascript(void* view, const char* script, long length, const char* world,
                                         const char* source_uri, void* cancellable, void* callback,
                                         void* user_data) {
  void (*next)(void*, const char*, long, const char*, const char*, void*, void*, void*);
  *(void**)(&next) = dlsym(RTLD_NEXT, "webkit_web_view_evaluate_javascript");
  if (script && strstr(script, "showNotConnected")) note("notice", script);
  next(view, script, length, world, source_uri, cancellable, callback, user_data);
}

/* What the not-connected page shows: once the program loads that page, the spy reads the rendered
   text (innerText) of its fields every 250 ms, from a script world of its own, and records each
   change. Nothing here depends on the program's own script reaching the page. */
typedef int gboolean;
typedef void* gpointer;
typedef gboolean (*SourceFunc)(gpointer);
typedef void (*ReadyCallback)(void* source, void* result, gpointer data);
extern unsigned g_timeout_add(unsigned interval, SourceFunc function, gpointer data);
extern void* g_object_ref(void* object);
extern void g_object_unref(void* object);
extern void g_free(void* memory);
extern void g_error_free(void* error);

static const char kReadPage[] =
    "(function () {"
    "  if (!location.href.endsWith('/not-connected.html')) return '';"
    "  function shown(id) { var e = document.getElementById(id); return e ? e.innerText : null; }"
    "  return JSON.stringify({server: shown('server'), reason: shown('reason'), countdown: shown('countdown')});"
    "})()";
static void* page_view = NULL;
static char* last_page = NULL;

static void page_read(void* source, void* result, gpointer data) {
  (void)data;
  void* (*finish)(void*, void*, void**);
  char* (*to_string)(void*);
  *(void**)(&finish) = dlsym(RTLD_DEFAULT, "webkit_web_view_evaluate_javascript_finish");
  *(void**)(&to_string) = dlsym(RTLD_DEFAULT, "jsc_value_to_string");
  void* error = NULL;
  void* value = finish(source, result, &error);
  if (error) g_error_free(error);
  if (!value) return;
  char* text = to_string(value);
  g_object_unref(value);
  if (text && *text && (!last_page || strcmp(text, last_page) != 0)) {
    note("page", text);
    free(last_page);
    last_page = strdup(text);
  }
  g_free(text);
}

static gboolean read_page(gpointer data) {
  (void)data;
  void (*evaluate)(void*, const char*, long, const char*, const char*, void*, ReadyCallback, void*);
  *(void**)(&evaluate) = dlsym(RTLD_NEXT, "webkit_web_view_evaluate_javascript");
  evaluate(page_view, kReadPage, -1, "corlith-test-spy", NULL, NULL, page_read, NULL);
  return 1;
}

void webkit_web_view_load_uri(void* view, const char* uri) {
  void (*next)(void*, const char*);
  *(void**)(&next) = dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
  if (getenv("CORLITH_GTK_TEXT_SPY") && uri && strstr(uri, "/not-connected.html") && !page_view) {
    /* The program's one web view lives as long as the program; the reference keeps it so anyway. */
    page_view = g_object_ref(view);
    g_timeout_add(250, read_page, NULL);
  }
  next(view, uri);
}
