// The host interface: a POSIX installer creates the controls whose handles it passes to
// the exports, talks to them, and hooks the library's idle drain and message boxes.
// Nothing thrown inside reaches the host.
#include "platform/emulation/host_windows.h"
#include "platform/windows.h"
#include "setup_library/USetupCtrls.h"
#include "setup_library/export_frame.h"
#include "setup_library/instkit.h"
#include "setup_library/variant_out.h"

using namespace platform;

extern "C" {

uint32_t instkit_host_create_window(const char16_t* class_name) {
  try {
    return HwndToExport(CreateControl(WideArgToString(class_name)));
  } catch (...) {
    return 0;
  }
}

void instkit_host_destroy_window(uint32_t hwnd) {
  try {
    DestroyWindow(HwndFromExport(hwnd));
  } catch (...) {
  }
}

intptr_t instkit_host_send_message(uint32_t hwnd, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  try {
    return SendMessageW(HwndFromExport(hwnd), msg, wparam, lparam);
  } catch (...) {
    return 0;
  }
}

int32_t instkit_host_post_message(uint32_t hwnd, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  try {
    // Handle 0 is the library's queue, whichever thread of the host posts.
    if (hwnd == 0) return PostThreadMessageW(MainThreadId(), msg, wparam, lparam);
    return PostMessageW(HwndFromExport(hwnd), msg, wparam, lparam);
  } catch (...) {
    return 0;
  }
}

void instkit_host_get_window_text(uint32_t hwnd, InstkitVariant* text) {
  try {
    if (!IsWindow(HwndFromExport(hwnd))) return;
    SetVariantString(text, GetWindowTextW(HwndFromExport(hwnd)));
  } catch (...) {
  }
}

int32_t instkit_host_is_window_visible(uint32_t hwnd) {
  try {
    return IsWindowVisible(HwndFromExport(hwnd)) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

void instkit_host_set_window_listener(uint32_t hwnd, instkit_window_listener changed, void* ctx) {
  try {
    if (!changed) {
      SetWindowListener(HwndFromExport(hwnd), {});
      return;
    }
    SetWindowListener(HwndFromExport(hwnd), [changed, ctx](HWND wnd, UINT msg) { changed(ctx, HwndToExport(wnd), msg); });
  } catch (...) {
  }
}

void instkit_host_set_idle_handler(instkit_idle_handler idle, void* ctx) {
  try {
    if (!idle) {
      SetIdleHandler({});
      return;
    }
    SetIdleHandler([idle, ctx] { idle(ctx); });
  } catch (...) {
  }
}

void instkit_host_set_message_box_handler(instkit_message_box_handler box, void* ctx) {
  try {
    if (!box) {
      SetMessageBoxHandler({});
      return;
    }
    SetMessageBoxHandler([box, ctx](StringView text, StringView caption, UINT type) -> int {
      const String textZ(text), captionZ(caption);  // the host gets NUL-terminated copies
      return box(ctx, textZ.c_str(), captionZ.c_str(), type);
    });
  } catch (...) {
  }
}

void instkit_variant_clear(InstkitVariant* v) { ClearVariant(v); }

}  // extern "C"
