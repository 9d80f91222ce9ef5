// Ownership of what the platforms hand out: a C object freed by its own
// function, and a file descriptor closed, each once, when its owner goes.
#ifndef KALIVERO_PLATFORM_HANDLE_H
#define KALIVERO_PLATFORM_HANDLE_H

#include <cerrno>
#include <memory>
#include <utility>

#include <unistd.h>

// Release is the platform's own free: sd_bus_message_unref, freeaddrinfo,
// XauDisposeAuth, free, or a Wayland proxy's destroy. What it returns is
// dropped.
template <class T, auto Release> struct ReleaseWith {
    void operator()(T* object) const noexcept
    {
        Release(object);
    }
};
template <class T, auto Release> using Handle = std::unique_ptr<T, ReleaseWith<T, Release>>;

// A descriptor owned: closed once, when its owner goes; -1 owns nothing.
struct Fd {
    int fd = -1;

    Fd() = default;
    explicit Fd(int owned) noexcept : fd(owned)
    {
    }
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1))
    {
    }
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        reset();
    }

    int get() const noexcept
    {
        return fd;
    }
    // Hands the descriptor on to whoever closes it next (libwayland, XCB).
    int release() noexcept
    {
        return std::exchange(fd, -1);
    }
    // errno is kept: an owner that goes as a failing call returns leaves the
    // call's error for its caller to read.
    void reset(int owned = -1) noexcept
    {
        if (fd >= 0) {
            const int error = errno;
            close(fd);
            errno = error;
        }
        fd = owned;
    }
};

#endif
