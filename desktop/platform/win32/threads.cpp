// A thread with a stack of a chosen size on Windows. SetThreadDescription exists from Windows
// 10 1607 and is missing from mingw's headers: it is looked up at run time, and a system
// without it runs the thread unnamed.
#include "platform/threads.h"

#include <windows.h>

#include "platform/win32/text.h"

namespace ksd::platform {
namespace {

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

void name_thread(HANDLE thread, std::string_view name) {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return;
    auto* set = reinterpret_cast<SetThreadDescriptionFn>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
    if (set) set(thread, win32::wide(name).c_str());
}

DWORD WINAPI run_task(LPVOID data) {
    (*static_cast<const std::function<void()>*>(data))();
    return 0;
}

}  // namespace

ks::Result<void> run_on_own_stack(std::string_view name, std::size_t stack_bytes,
                                  const std::function<void()>& task) {
    // The size is the stack's reservation, as the thread's own stack, not just its first commit.
    win32::UniqueHandle thread(::CreateThread(nullptr, stack_bytes, run_task,
                                              const_cast<std::function<void()>*>(&task),
                                              STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread.valid()) return win32::last_error("no se pudo crear el hilo " + std::string(name));
    name_thread(thread.get(), name);
    ::WaitForSingleObject(thread.get(), INFINITE);
    return {};
}

}  // namespace ksd::platform
