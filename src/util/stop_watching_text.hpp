#pragma once
#include <cstddef>
#include <iterator>
#include <string_view>

#include "util/stop_signal.hpp"

namespace orvelle::util {

// A text handed to the JSON reader through these iterators throws `Stopped` from the reader once the calling
// thread's stop is raised. The reader's events come only between tokens, and one string of megabytes (a
// synced document inside a request) is one token: looked at every few dozen kilobytes of characters, a quit
// is seen within a moment whatever the text holds. Thrown rather than ending the text early: a text that
// ends inside a token has the reader copy that token, megabytes, into its error.
class StopWatchingText {
public:
    static constexpr std::size_t kLookEvery = 64 * 1024;
    struct Stopped {};

    explicit StopWatchingText(std::string_view text) : text_(text) {}
    StopWatchingText(const StopWatchingText&) = delete;
    StopWatchingText& operator=(const StopWatchingText&) = delete;

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = const char&;

        iterator() = default;
        reference operator*() const { return owner_->text_[at_]; }
        iterator& operator++() {
            if (++at_ >= owner_->next_look_) owner_->look();
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const iterator& other) const { return at_ == other.at_; }

    private:
        friend class StopWatchingText;
        iterator(StopWatchingText* owner, std::size_t at) : owner_(owner), at_(at) {}

        StopWatchingText* owner_ = nullptr;
        std::size_t at_ = 0;
    };

    iterator begin() { return {this, 0}; }
    iterator end() { return {this, text_.size()}; }

private:
    void look() {
        next_look_ += kLookEvery;
        if (current_stop().requested()) throw Stopped{};
    }

    std::string_view text_;
    std::size_t next_look_ = kLookEvery;
};

}  // namespace orvelle::util
