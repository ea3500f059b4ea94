// The checks of the statically linked libstdc++ that throw, answered here.
//
// libstdc++'s containers and strings report a length beyond their limit,
// an index out of range and the like through std::__throw_* functions, all
// of which live in one part of the library. That part builds a standard
// exception class around a copy-on-write string for each: with it come
// every standard exception class and the copy-on-write string, most of
// what the module would carry of the runtime.
//
// Defined here, they throw std::bad_alloc (or std::bad_array_new_length)
// where memory ran out or an allocation's size overflows, and an
// exception of this module's own with the library's message otherwise.
// Nothing in the module tells them apart: every call catches every
// exception, frees what it held and answers 0, the host's buffer
// untouched. Should the code come to need another of them, the library's
// part defines these again and the link fails.

#include <exception>
#include <new>
#include <string>

namespace {

class RuntimeCheckFailure final : public std::exception {
public:
    explicit RuntimeCheckFailure(const char* message) noexcept : message_(message) {}
    const char* what() const noexcept override { return message_; }

private:
    const char* message_;
};

}  // namespace

namespace std {

void __throw_bad_alloc() { throw std::bad_alloc(); }

void __throw_bad_array_new_length() { throw std::bad_array_new_length(); }

void __throw_logic_error(const char* message) { throw RuntimeCheckFailure(message); }

void __throw_length_error(const char* message) { throw RuntimeCheckFailure(message); }

void __throw_out_of_range_fmt(const char* format, ...) { throw RuntimeCheckFailure(format); }

}  // namespace std
