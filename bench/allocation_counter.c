/* Counts the calls to malloc, calloc and realloc of the process it is preloaded into and writes
 * the count to standard error on SIGUSR2, then ends the process. Used by
 * bench/allocations-per-request; built there with the system's C compiler. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *pointer, size_t size);

static atomic_long calls;

void *malloc(size_t size) {
  atomic_fetch_add_explicit(&calls, 1, memory_order_relaxed);
  return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
  atomic_fetch_add_explicit(&calls, 1, memory_order_relaxed);
  return __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size) {
  atomic_fetch_add_explicit(&calls, 1, memory_order_relaxed);
  return __libc_realloc(pointer, size);
}

static void report(int signal_number) {
  (void)signal_number;
  char text[64];
  int length = snprintf(text, sizeof text, "ALLOCATIONS %ld\n", atomic_load(&calls));
  if (length > 0) (void)!write(2, text, (size_t)length);
  _exit(0);
}

__attribute__((constructor)) static void install(void) { signal(SIGUSR2, report); }
