/* Preloaded into the program by the end-to-end tests: records the texts the program hands GTK for its
   tray tooltip and menu items, which no X property carries, then lets GTK do its work. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static void note(const char* what, const char* text) {
  const char* path = getenv("CORLITH_GTK_TEXT_SPY");
  FILE* file = path ? fopen(path, "a") : NULL;
  if (!file) return;
  fprintf(file, "%s\t%s\n", what, text ? text : "");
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
