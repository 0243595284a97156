/* The one entry point of the application library, shared by the program that loads it
 * and the library that exports it. Plain C, so both sides agree on the layout whatever
 * compiler built them. */
#ifndef QUVO_PLATFORM_ENGINE_APP_ENTRY_H
#define QUVO_PLATFORM_ENGINE_APP_ENTRY_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _GtkContainer GtkContainer;

/* Raised whenever the context below changes shape. */
#define QUVO_APP_ABI_VERSION 1
#define QUVO_APP_ENTRY_NAME "quvo_app_main"

#define QUVO_APP_EXPORT __attribute__((visibility("default")))

typedef struct QuvoAppContext {
  int abiVersion;            /* QUVO_APP_ABI_VERSION of the loading program */
  GtkContainer *view;        /* where the application adds its root widget; owned by the program */
  void *messenger;           /* quvo::engine::BinaryMessenger*, the application's end; owned by the program */
  int argc;                  /* entry-point arguments: the program's arguments after its name */
  const char *const *argv;   /* argc strings, valid for the program's life */
} QuvoAppContext;

/* Called once on the main loop, after GTK was initialised by the program. Builds the
 * application into the view and returns 0, or a non-zero status when it cannot start.
 * It must not create a second GTK application object. */
typedef int (*QuvoAppMainFn)(const QuvoAppContext *context);

QUVO_APP_EXPORT int quvo_app_main(const QuvoAppContext *context);

#ifdef __cplusplus
}
#endif

#endif
