#pragma once
// The few Windows services the Windows editions call, declared with the names
// and shapes the Windows code uses, so that code compiles unchanged here. This
// layer does not talk to any system: every call is recorded (WindowsRecorder.h)
// and answers what the test in charge set up.
//
// Decisions of this layer:
//  - Text arguments are UTF-16 as on Windows; WCHAR is char16_t here (wchar_t
//    is 32 bits on Linux), so wide literals in the Windows code are written u"".
//  - Window handles are opaque pointers that are never dereferenced; tests make
//    them from any number (FakeWindow).
//  - CoTaskMemAlloc/CoTaskMemFree count the blocks alive, so tests can prove that
//    every text the web view hands out is freed.
//  - ReadCpuid executes the processor's CPUID instruction unless a test has set
//    the registers it should report.
#include <cstddef>
#include <cstdint>
#include <mutex>

using BOOL = int;
using UINT = unsigned int;
using DWORD = uint32_t;
using ULONG = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using HRESULT = int32_t;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPCSTR = const char*;

struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr WPARAM VK_SPACE = 0x20;
inline constexpr int SW_SHOWNORMAL = 1;

struct RECT
{
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};
inline bool operator==(const RECT& a, const RECT& b)
{
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A window handle made from a number, for tests and the recording layer.
inline HWND FakeWindow(uintptr_t id) { return reinterpret_cast<HWND>(id); }

// --- user32 [the window's thread]
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The window's DPI; 96 unless a test set another for that window.
UINT GetDpiForWindow(HWND window);
// Whether this system offers GetDpiForWindow (it arrived with a later Windows).
bool HasGetDpiForWindow();

// --- shell32 [main thread] Result above 32 on success, as a number in a handle.
HINSTANCE ShellExecuteW(HWND window, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        int showCommand);

// --- wininet [any thread] TRUE when the system reports a connection.
BOOL InternetGetConnectedState(DWORD* flags, DWORD reserved);

// --- ole32 [any thread]
void* CoTaskMemAlloc(size_t bytes);
void CoTaskMemFree(void* block);

// --- kernel32 critical sections: re-entrant for the thread that holds one. [any thread]
struct CRITICAL_SECTION
{
  std::recursive_mutex mutex;
};
void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

// --- the processor [any thread] CPUID of `leaf`: EAX, EBX, ECX, EDX in that order.
void ReadCpuid(int registers[4], int leaf);
