// Threads started with a small stack of their own (module/part_scheduler.hpp's).
//
// The C library keeps the stacks of finished threads for the next ones up to a total size
// (40 MiB in glibc), which threads of the default 8 MiB exceed at five: every call on more
// threads would then map a fresh stack per thread, give it back on exit and unmap what the
// cache cannot keep, each of which interrupts every running thread of the process to flush
// its address translations. The parts' frames take tens of KiB, so 1 MiB is ample (8 MiB
// in sanitizer builds, whose frames are larger).
//
// POSIX systems start them with pthread_create and a stack size; elsewhere std::thread
// starts them with the system's default stack.
#pragma once

#include <cerrno>
#include <cstddef>
#include <exception>
#include <system_error>

#if defined(__unix__) || defined(__APPLE__)
#define KORVEX_SIZED_THREAD_STACKS 1
#include <pthread.h>
#else
#include <thread>
#endif

namespace korvex {

#if defined(KORVEX_CHECKED)
inline constexpr std::size_t STARTED_THREAD_STACK_BYTES = std::size_t{8} << 20;
#else
inline constexpr std::size_t STARTED_THREAD_STACK_BYTES = std::size_t{1} << 20;
#endif

// One startable thread: start() runs body(argument) on a new thread, join() waits for it.
// Neither copyable nor movable (the new thread reads it); joined before it is destroyed.
class StartedThread {
public:
    using Body = void (*)(void*) noexcept;

    StartedThread() = default;
    StartedThread(const StartedThread&) = delete;
    StartedThread& operator=(const StartedThread&) = delete;
    ~StartedThread() { join(); }

    // 0 once the thread runs, else the system's error code (an errno value) and nothing
    // started. With std::thread it may also throw std::bad_alloc.
    int start(Body body, void* argument) {
        body_ = body;
        argument_ = argument;
#if defined(KORVEX_SIZED_THREAD_STACKS)
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) return EAGAIN;
        // A refused size leaves the default stack.
        static_cast<void>(pthread_attr_setstacksize(&attributes, STARTED_THREAD_STACK_BYTES));
        const int error = pthread_create(&handle_, &attributes, &StartedThread::run, this);
        pthread_attr_destroy(&attributes);
        started_ = error == 0;
        return error;
#else
        try {
            handle_ = std::thread([this]() noexcept { body_(argument_); });
        } catch (const std::system_error& error) {
            return error.code().value() != 0 ? error.code().value() : EAGAIN;
        }
        started_ = true;
        return 0;
#endif
    }

    void join() noexcept {
        if (!started_) return;
#if defined(KORVEX_SIZED_THREAD_STACKS)
        pthread_join(handle_, nullptr);
#else
        handle_.join();
#endif
        started_ = false;
    }

private:
#if defined(KORVEX_SIZED_THREAD_STACKS)
    static void* run(void* self) noexcept {
        auto* thread = static_cast<StartedThread*>(self);
        thread->body_(thread->argument_);
        return nullptr;
    }
    pthread_t handle_{};
#else
    std::thread handle_;
#endif
    Body body_ = nullptr;
    void* argument_ = nullptr;
    bool started_ = false;
};

// A refused start as the exception std::thread throws for it.
inline std::exception_ptr thread_start_refusal(int error) {
    return std::make_exception_ptr(std::system_error(error, std::generic_category()));
}

}  // namespace korvex
