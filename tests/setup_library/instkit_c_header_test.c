/* The library's header as a C program sees it: it compiles as C99 with warnings as errors,
   and the exports called through it answer as they do for C++. */
#include <stdio.h>
#include <string.h>

#include "setup_library/instkit.h"

static int failures = 0;

static void check(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

int main(void) {
  static const instkit_char16 newer[] = {'1', '.', '3', 0};
  static const instkit_char16 older[] = {'1', '.', '2', 0};
  static const instkit_char16 bad[] = {'x', 0};
  int64_t difference = 0;
  InstkitVariant err;

  check(setup_compare_versions(newer, older, &difference) == 1, "two versions compare");
  check(difference == (int64_t)1 << 32, "1.3 less 1.2 is one minor step");

  memset(&err, 0, sizeof err);
  check(setup_compare_versions(bad, older, &difference) == 0, "a bad version fails");
  setup_get_last_err_string(&err);
  check(err.vt == INSTKIT_VT_USTRING && err.value != 0, "the failure leaves its message");
  if (err.vt == INSTKIT_VT_USTRING && err.value != 0) {
    const instkit_char16 *text = (const instkit_char16 *)(uintptr_t)err.value;
    check(((const int32_t *)text)[-1] > 0, "the message has a length");
  }
  instkit_variant_clear(&err);
  check(err.vt == INSTKIT_VT_EMPTY || err.vt == INSTKIT_VT_NULL, "a cleared variant holds nothing");
  return failures == 0 ? 0 : 1;
}
