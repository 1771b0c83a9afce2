#pragma once
// The outcome of an operation that can fail for a reason: its value, or the
// text that says why it failed. Operations of the engine that can fail with a
// reason return one of these (Result<> when there is no value); the text is
// complete, ready for the log or the user. Nothing in the engine throws to
// say the same; a caller that only needs "is there a value" still reads the
// reason when it logs.
//
//     Result<OwnedFd> openThing();          // a value or why not
//     Result<> connect();                   // success or why not
//     return Failure(wxString::Format(...)); // from either
//
// A Result converts to true when it holds a value. The reason is a wxString
// by default; code that stays clear of the toolkit gives another text type
// (and then needs no toolkit header: the default is only named here).

#include <cassert>
#include <optional>
#include <utility>

class wxString;

template <class E = wxString>
struct Failure {
    explicit Failure(E why) : reason(std::move(why)) {}
    E reason;
};
template <class E>
Failure(E) -> Failure<E>;
Failure(const char*) -> Failure<wxString>;
Failure(const wchar_t*) -> Failure<wxString>;

template <class T = void, class E = wxString>
class [[nodiscard]] Result {
public:
    Result(T value) : stored(std::move(value)) {}
    template <class F>
    Result(Failure<F> failure) : why(std::move(failure.reason)) {}

    bool ok() const { return stored.has_value(); }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return *stored;
    }
    const T& value() const& {
        assert(ok());
        return *stored;
    }
    T&& value() && {
        assert(ok());
        return std::move(*stored);
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Why it failed; empty when it did not.
    const E& error() const { return why; }

private:
    std::optional<T> stored;
    E why{};
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <class F>
    Result(Failure<F> failure) : failed(true), why(std::move(failure.reason)) {}

    bool ok() const { return !failed; }
    explicit operator bool() const { return ok(); }
    const E& error() const { return why; }

private:
    bool failed = false;
    E why{};
};
