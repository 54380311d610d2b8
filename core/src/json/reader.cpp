// The strict reader: Boost.JSON's push parser drives a stack of typed readers.

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <charconv>
#include <cmath>
#include <unordered_set>

#include "lorvanel/core/json.hpp"
#include "lorvanel/core/text.hpp"

namespace lorvanel::core::json {

// Produces the found-value wording of error messages: strings are quoted through text::quoted, and
// doubles go through format_double, so negative zero shows as "floating point `-0.0`".
std::string Scalar::describe() const {
    switch (kind) {
        case Kind::Null:
            return "null";
        case Kind::Bool:
            return boolean ? "boolean `true`" : "boolean `false`";
        case Kind::Int64:
            return "integer `" + std::to_string(int64) + "`";
        case Kind::Uint64:
            return "integer `" + std::to_string(uint64) + "`";
        case Kind::Double:
            return "floating point `" + format_double(number) + "`";
        case Kind::String:
            return "string " + text::quoted(string);
    }
    // Reached only when kind holds none of the enumerators listed above; it falls back to the null
    // wording.
    return "null";
}

// For example, "invalid type: map, expected <expecting>"; invalid_value below differs only in its
// first word.
std::string invalid_type(std::string_view found, std::string_view expecting) {
    return "invalid type: " + std::string(found) + ", expected " + std::string(expecting);
}

std::string invalid_value(std::string_view found, std::string_view expecting) {
    return "invalid value: " + std::string(found) + ", expected " + std::string(expecting);
}

}  // namespace lorvanel::core::json

namespace lorvanel::core::json::detail {

// "element" is used for a count of one only; zero and every other count take "elements".
std::string element_count_text(std::string_view record, std::size_t count) {
    return std::string(record) + " with " + std::to_string(count) +
           (count == 1 ? " element" : " elements");
}

std::string type_error(const Scalar& found, std::string_view expecting) {
    return invalid_type(found.describe(), expecting);
}

// ---- default reader behaviour: everything is a type error ----

Status Reader::scalar(Context&, const Scalar& value) {
    // Every scalar is refused by default, with this reader's expecting() text; typed readers call
    // back here for the kinds they do not take.
    return fail(type_error(value, expecting()));
}
Result<Reader*> Reader::begin_object(Context&) {
    // A container is refused as "map" or "sequence" unless a subclass overrides this; the router
    // then stops with this error.
    return fail(invalid_type("map", expecting()));
}
Result<Reader*> Reader::begin_array(Context&) {
    return fail(invalid_type("sequence", expecting()));
}
// The next three are only reached on readers that began a container.
Result<Reader*> Reader::key(Context&, std::string_view) {
    // Members of a container whose reader does not override key go to the shared skip reader, so
    // their values are consumed and dropped.
    return &skip_reader();
}
Result<Reader*> Reader::element(Context&) {
    return &skip_reader();
}
// Closing a container needs no work by default.
Status Reader::end_object(Context&) {
    return {};
}
Status Reader::end_array(Context&) {
    return {};
}

Status StringReader::scalar(Context& ctx, const Scalar& value) {
    // Only string scalars are taken; any other kind becomes the base type error.
    if (value.kind != Scalar::Kind::String) return Reader::scalar(ctx, value);
    target_->assign(value.string);
    return {};
}

Status BoolReader::scalar(Context& ctx, const Scalar& value) {
    if (value.kind != Scalar::Kind::Bool) return Reader::scalar(ctx, value);
    *target_ = value.boolean;
    return {};
}

// Integers are accepted as well as doubles and converted; an integer beyond 2^53 becomes the
// nearest representable double.
Status DoubleReader::scalar(Context& ctx, const Scalar& value) {
    switch (value.kind) {
        case Scalar::Kind::Double:
            *target_ = value.number;
            return {};
        case Scalar::Kind::Int64:
            *target_ = static_cast<double>(value.int64);
            return {};
        case Scalar::Kind::Uint64:
            *target_ = static_cast<double>(value.uint64);
            return {};
        // Null, booleans and strings are type errors.
        default:
            return Reader::scalar(ctx, value);
    }
}

namespace {

/// Accepts and drops any value: unknown members.
class SkipReader final : public Reader {
  public:
    std::string_view expecting() const override { return "any value"; }
    // Scalars are dropped, and begin_object, begin_array, key and element all return this reader,
    // so a whole nested subtree is consumed here.
    Status scalar(Context&, const Scalar&) override { return {}; }
    Result<Reader*> begin_object(Context&) override { return this; }
    Result<Reader*> begin_array(Context&) override { return this; }
    Result<Reader*> key(Context&, std::string_view) override { return this; }
    Result<Reader*> element(Context&) override { return this; }
};

}  // namespace

// One shared instance with no state; the base key and element return it, and the router installs
// it as the root after the first top-level value.
Reader& skip_reader() {
    static SkipReader reader;
    return reader;
}

// ---- any value ----

struct AnyReader::Impl {
    // Nested values are built bottom-up: scalars and keys are pushed, and a container is assembled
    // from its pushed items when it closes.
    boost::json::value_stack stack;
    std::vector<std::size_t> sizes;  // elements (or members) so far, per open container
    // Member names so far, per open container: a held object keeps only one of a name
    // given twice, so the repetition is refused here, as in every record.
    std::vector<std::unordered_set<std::string>> names;
};

// target_ is written when a top-level scalar arrives or when the outermost container closes, never
// for a nested value.
AnyReader::AnyReader(boost::json::value* target) : target_(target) {}
AnyReader::~AnyReader() = default;

// Adds one item to the innermost open container; in an object only values call this, so a key and
// its value count as one member.
void AnyReader::finish_value() {
    if (!impl_ || impl_->sizes.empty()) return;
    ++impl_->sizes.back();
}

Status AnyReader::scalar(Context&, const Scalar& value) {
    // A top-level scalar is assigned straight to the target without touching the stack; only
    // values inside a container are pushed.
    const bool nested = impl_ && !impl_->sizes.empty();
    if (!nested) {
        switch (value.kind) {
            case Scalar::Kind::Null:
                *target_ = nullptr;
                break;
            case Scalar::Kind::Bool:
                *target_ = value.boolean;
                break;
            case Scalar::Kind::Int64:
                *target_ = value.int64;
                break;
            case Scalar::Kind::Uint64:
                *target_ = value.uint64;
                break;
            case Scalar::Kind::Double:
                *target_ = value.number;
                break;
            case Scalar::Kind::String:
                *target_ = boost::json::string_view(value.string.data(), value.string.size());
                break;
        }
        return {};
    }
    auto& stack = impl_->stack;
    switch (value.kind) {
        case Scalar::Kind::Null:
            stack.push_null();
            break;
        case Scalar::Kind::Bool:
            stack.push_bool(value.boolean);
            break;
        case Scalar::Kind::Int64:
            stack.push_int64(value.int64);
            break;
        case Scalar::Kind::Uint64:
            stack.push_uint64(value.uint64);
            break;
        case Scalar::Kind::Double:
            stack.push_double(value.number);
            break;
        case Scalar::Kind::String:
            stack.push_string(boost::json::string_view(value.string.data(), value.string.size()));
            break;
    }
    // The pushed scalar counts as one item of the container that holds it.
    finish_value();
    return {};
}

Result<Reader*> AnyReader::begin_object(Context&) {
    // Impl is created lazily with the first container, so a document that is a single scalar never
    // allocates it.
    if (!impl_) impl_ = std::make_unique<Impl>();
    // The stack is reset only when the outermost container opens, discarding anything left from an
    // earlier document; nested containers keep building on it.
    if (impl_->sizes.empty()) impl_->stack.reset();
    // Each open container gets its own item counter and its own name set.
    impl_->sizes.push_back(0);
    impl_->names.emplace_back();
    return this;
}

// Arrays share the object bookkeeping; their name set stays empty because key is never called
// inside an array.
Result<Reader*> AnyReader::begin_array(Context& ctx) {
    return begin_object(ctx);
}

Result<Reader*> AnyReader::key(Context&, std::string_view key) {
    // A name seen twice in the same object fails: in {"a":1,"a":2} the second "a" is refused,
    // whereas the same name in sibling objects is allowed.
    if (!impl_->names.back().emplace(key).second) {
        return fail("duplicate field `" + std::string(key) + "`");
    }
    impl_->stack.push_key(boost::json::string_view(key.data(), key.size()));
    return this;
}

Result<Reader*> AnyReader::element(Context&) {
    // Elements come back to this reader, so nested values keep building on the same stack.
    return this;
}

Status AnyReader::end_object(Context&) {
    // The object is assembled from the pairs counted for it: for {"a":1,"b":[2]} the inner array
    // closes with one item, finish_value raises the outer count to 2, and push_object(2) builds
    // the object.
    impl_->stack.push_object(impl_->sizes.back());
    impl_->sizes.pop_back();
    impl_->names.pop_back();
    // When the outermost container closes, the finished value is released into the target;
    // otherwise the container counts as one item of its parent.
    if (impl_->sizes.empty()) {
        *target_ = impl_->stack.release();
    } else {
        finish_value();
    }
    return {};
}

Status AnyReader::end_array(Context&) {
    // Same as end_object, but the counted items become an array.
    impl_->stack.push_array(impl_->sizes.back());
    impl_->sizes.pop_back();
    impl_->names.pop_back();
    if (impl_->sizes.empty()) {
        *target_ = impl_->stack.release();
    } else {
        finish_value();
    }
    return {};
}

// ---- driving the readers ----

namespace {

/// Routes parser events to the readers. Holds the stack of open containers and the
/// reader that receives the next value.
class Router {
  public:
    // The root reader receives the first top-level value only; value_reader then replaces it with
    // the skip reader.
    Router(Context& ctx, Reader& root) : ctx_(ctx), root_(&root) {}

    Status begin_object() { return begin_container(false); }
    Status begin_array() { return begin_container(true); }

    Status end_container(bool is_array) {
        // The frame is popped before its reader is told, so at_top and in_array already describe
        // the enclosing container while end_array or end_object runs.
        Frame frame = frames_.back();
        frames_.pop_back();
        Status status = is_array ? frame.reader->end_array(ctx_) : frame.reader->end_object(ctx_);
        // Rolls the context back to the mark taken when this container's value began, undoing
        // whatever was added for it.
        ctx_.release(frame.mark);
        after_value_ = true;
        return status;
    }

    Status key(std::string_view key) {
        // The mark is taken before the object's reader chooses the member's reader, so whatever
        // that choice adds to the context is undone once the member's value ends.
        const std::size_t mark = ctx_.mark();
        auto next = frames_.back().reader->key(ctx_, key);
        if (!next) return fail(std::move(next.error()));
        // The member's reader waits here until its value arrives; value_reader hands it out inside
        // objects.
        pending_ = *next;
        pending_mark_ = mark;
        after_key_ = true;
        return {};
    }

    Status scalar(const Scalar& value) {
        auto target = value_reader();
        if (!target) return fail(std::move(target.error()));
        // The reader's status is returned only after the context is released and the flags are
        // set, so a failing value still leaves the router consistent for syntax_message.
        Status status = target->reader->scalar(ctx_, value);
        ctx_.release(target->mark);
        after_value_ = true;
        return status;
    }

    /// A string value that arrived in one piece: handed over without a copy of its own.
    Status whole_string(std::string_view value) {
        auto target = value_reader();
        if (!target) return fail(std::move(target.error()));
        Status status;
        // A reader offering a string_target receives the bytes directly and is then told through
        // string_done; any other reader gets them as a string Scalar.
        if (std::string* direct = target->reader->string_target(ctx_)) {
            direct->assign(value);
            status = target->reader->string_done(ctx_);
        } else {
            status = target->reader->scalar(ctx_, Scalar::of_string(value));
        }
        ctx_.release(target->mark);
        after_value_ = true;
        return status;
    }

    /// Start of a string value: where its bytes go.
    Result<std::string*> begin_string() {
        auto target = value_reader();
        if (!target) return fail(std::move(target.error()));
        // The chosen target is kept until end_string, since the string's parts can arrive in
        // several parser callbacks.
        string_reader_ = *target;
        std::string* direct = target->reader->string_target(ctx_);
        string_direct_ = direct != nullptr;
        if (direct) return direct;
        // The shared scratch buffer is cleared because it still holds the previous string that
        // went through it.
        scratch_.clear();
        return &scratch_;
    }

    Status end_string() {
        Target target = string_reader_;
        Status status;
        // Whichever path begin_string chose is finished the same way here: string_done for a
        // direct target, a string Scalar built from scratch_ otherwise.
        if (string_direct_) {
            status = target.reader->string_done(ctx_);
        } else {
            status = target.reader->scalar(ctx_, Scalar::of_string(scratch_));
        }
        ctx_.release(target.mark);
        after_value_ = true;
        return status;
    }

    // These five queries describe where parsing stopped; syntax_message uses them to choose its
    // wording.
    bool in_array() const { return !frames_.empty() && frames_.back().is_array; }
    bool in_object() const { return !frames_.empty() && !frames_.back().is_array; }
    bool after_key() const { return after_key_; }
    bool after_value() const { return after_value_; }
    bool at_top() const { return frames_.empty(); }

  private:
    // mark is the context mark from before this container's value was handed out; end_container
    // releases it.
    struct Frame {
        Reader* reader;
        bool is_array;
        std::size_t mark;
    };
    struct Target {
        Reader* reader = nullptr;
        std::size_t mark = 0;
    };

    // Picks the reader for the next value and clears both flags. At top level the root is handed
    // out once; in an object it is the reader chosen by key; in an array, element is asked now and
    // its own mark is taken.
    Result<Target> value_reader() {
        after_key_ = false;
        after_value_ = false;
        if (frames_.empty()) {
            Reader* root = root_;
            // Any further top-level value goes to the skip reader instead of the root.
            root_ = &skip_reader();
            return Target{root, ctx_.mark()};
        }
        Frame& top = frames_.back();
        if (!top.is_array) return Target{pending_, pending_mark_};
        const std::size_t mark = ctx_.mark();
        auto next = top.reader->element(ctx_);
        if (!next) return fail(std::move(next.error()));
        return Target{*next, mark};
    }

    Status begin_container(bool is_array) {
        auto target = value_reader();
        if (!target) return fail(std::move(target.error()));
        auto inner =
            is_array ? target->reader->begin_array(ctx_) : target->reader->begin_object(ctx_);
        if (!inner) return fail(std::move(inner.error()));
        // The frame keeps the reader returned by begin_array or begin_object, which may differ
        // from the reader that was asked.
        frames_.push_back(Frame{*inner, is_array, target->mark});
        return {};
    }

    Context& ctx_;
    Reader* root_;
    std::vector<Frame> frames_;
    Reader* pending_ = nullptr;
    std::size_t pending_mark_ = 0;
    Target string_reader_;
    bool string_direct_ = false;
    std::string scratch_;
    bool after_key_ = false;
    bool after_value_ = false;
};

/// The Boost.JSON handler: turns parser callbacks into router calls and keeps the first
/// error text.
class Handler {
  public:
    // These four are the size limits Boost.JSON's basic_parser reads from its handler; all are set
    // to the largest size_t, and nesting is limited by max_depth in run_text instead.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    Handler(Context& ctx, Reader& root) : router(ctx, root) {}

    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code&) { return true; }
    bool on_object_begin(boost::json::error_code& ec) { return check(router.begin_object(), ec); }
    bool on_object_end(std::size_t, boost::json::error_code& ec) {
        return check(router.end_container(false), ec);
    }
    bool on_array_begin(boost::json::error_code& ec) { return check(router.begin_array(), ec); }
    bool on_array_end(std::size_t, boost::json::error_code& ec) {
        return check(router.end_container(true), ec);
    }
    bool on_key_part(boost::json::string_view part, std::size_t, boost::json::error_code&) {
        // A key that arrives in pieces is collected here; on_key adds the last piece.
        key_.append(part.data(), part.size());
        return true;
    }
    bool on_key(boost::json::string_view part, std::size_t, boost::json::error_code& ec) {
        Status status;
        // With no earlier pieces, the last piece is the whole key and goes to the router without a
        // copy.
        if (key_.empty()) {
            status = router.key(std::string_view(part.data(), part.size()));
        } else {
            key_.append(part.data(), part.size());
            status = router.key(key_);
            key_.clear();
        }
        return check(std::move(status), ec);
    }
    bool on_string_part(boost::json::string_view part, std::size_t, boost::json::error_code& ec) {
        // The first piece of a string opens it at the router and fixes where all its bytes go.
        if (!string_) {
            auto target = router.begin_string();
            if (!target) return check(fail(std::move(target.error())), ec);
            string_ = *target;
        }
        string_->append(part.data(), part.size());
        return true;
    }
    bool on_string(boost::json::string_view part, std::size_t total, boost::json::error_code& ec) {
        // A string whose only piece is the whole of it goes through whole_string with no
        // intermediate buffer.
        if (!string_ && part.size() == total) {
            return check(router.whole_string(std::string_view(part.data(), part.size())), ec);
        }
        if (!string_) {
            auto target = router.begin_string();
            if (!target) return check(fail(std::move(target.error())), ec);
            string_ = *target;
            // total is the string's full length, so the buffer is sized once before the last piece
            // is added.
            string_->reserve(total);
        }
        string_->append(part.data(), part.size());
        // string_ is cleared before end_string so that the next string starts with a fresh target,
        // whether or not this one failed.
        string_ = nullptr;
        return check(router.end_string(), ec);
    }
    bool on_number_part(boost::json::string_view part, boost::json::error_code&) {
        // Earlier pieces of a number are kept for on_double; the integer callbacks only clear
        // them.
        number_.append(part.data(), part.size());
        return true;
    }
    bool on_int64(std::int64_t value, boost::json::string_view text, boost::json::error_code& ec) {
        number_.clear();
        // "-0" is a floating-point number, not an integer.
        const bool minus_zero = value == 0 && !text.empty() && text.front() == '-';
        const Scalar scalar = minus_zero ? Scalar::of_double(-0.0) : Scalar::of_int64(value);
        // Number errors pass true, because the parser reports a number only after the byte
        // following it.
        return check(router.scalar(scalar), ec, true);
    }
    bool on_uint64(std::uint64_t value, boost::json::string_view, boost::json::error_code& ec) {
        number_.clear();
        return check(router.scalar(Scalar::of_uint64(value)), ec, true);
    }
    bool on_double(double value, boost::json::string_view text, boost::json::error_code& ec) {
        // A literal too large for a double, such as 1e999, fails here as out of range.
        if (!std::isfinite(value)) return check(fail(std::string("number out of range")), ec, true);
        // Boost.JSON's own conversion is not always correctly rounded; read the text again.
        number_.append(text.data(), text.size());
        // Together with the pieces collected in number_, the final piece in text makes the whole
        // literal for from_chars.
        double exact = 0;
        const auto read = std::from_chars(number_.data(), number_.data() + number_.size(), exact);
        number_.clear();
        // Out of range here means an underflow (overflow failed above): keep the parser's.
        if (read.ec == std::errc()) value = exact;
        return check(router.scalar(Scalar::of_double(value)), ec, true);
    }
    bool on_bool(bool value, boost::json::error_code& ec) {
        return check(router.scalar(Scalar::of_bool(value)), ec);
    }
    bool on_null(boost::json::error_code& ec) { return check(router.scalar(Scalar::null()), ec); }
    bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

    Router router;
    std::string error;
    /// Numbers are reported once the byte after them was seen.
    bool stopped_after_number = false;

  private:
    // Turns a failed Status into a parser stop: the text is saved, the number flag recorded and ec
    // set, so write_some returns early.
    bool check(Status status, boost::json::error_code& ec, bool number = false) {
        if (status) return true;
        error = std::move(status.error());
        stopped_after_number = number;
        // The exception error code only stops the parser; run_text sees that handler.error is not
        // empty and reports the saved text instead.
        ec = boost::json::error::exception;
        return false;
    }

    std::string key_;
    std::string* string_ = nullptr;
    std::string number_;  // the text of a number that came in parts
};

struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
};

/// Line and column after `consumed` bytes: the column counts the bytes of that line.
Position position_after(std::string_view text, std::size_t consumed) {
    Position position;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < consumed; ++i) {
        if (text[i] == '\n') {
            ++position.line;
            line_start = i + 1;
        }
    }
    position.column = consumed - line_start;
    return position;
}

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Returns '\0' when only white space, or nothing, precedes offset.
char previous_significant(std::string_view text, std::size_t offset) {
    while (offset > 0) {
        const char c = text[--offset];
        if (!is_json_space(c)) return c;
    }
    return '\0';
}

/// Whether `offset` lies inside a string literal (only asked after a failure).
bool inside_string(std::string_view text, std::size_t offset) {
    // Scans from the start, opening a string at each quote outside one and skipping the byte after
    // a backslash inside one; for "a\"b with offset 5 the escaped quote does not close it, so the
    // result is true.
    bool in_string = false;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (!in_string) {
            in_string = text[i] == '"';
        } else if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            in_string = false;
        }
    }
    return in_string;
}

/// The message for a failure of the parser itself, from the error and the text around it.
std::string syntax_message(std::string_view text, std::size_t offset,
                           const boost::json::error_code& ec, const Router& router) {
    using boost::json::error;
    // here is the byte the parser stopped at and before is the last non-space byte ahead of it;
    // '\0' stands for the end of text or its start.
    const char here = offset < text.size() ? text[offset] : '\0';
    const char before = previous_significant(text, offset);
    if (ec == error::incomplete) {
        // In "[1," the text ends right after a comma, so a value is missing; in "[1" the list
        // itself is left open.
        if (router.at_top() || before == ',' || before == ':') return "EOF while parsing a value";
        return router.in_array() ? "EOF while parsing a list" : "EOF while parsing an object";
    }
    if (ec == error::extra_data) return "trailing characters";
    if (ec == error::too_deep) return "recursion limit exceeded";
    if (ec == error::exponent_overflow) return "number out of range";
    if (ec == error::illegal_leading_surrogate || ec == error::illegal_trailing_surrogate) {
        return "lone leading surrogate in hex escape";
    }
    // Inside a string a byte below 0x20 is a raw control character, a backslash next to the stop
    // is a bad escape, and anything else is taken as a bad code point.
    if (inside_string(text, offset)) {
        if (static_cast<unsigned char>(here) < 0x20) {
            return "control character (\\u0000-\\u001F) found while parsing a string";
        }
        if (ec == error::expected_hex_digit || here == '\\' || before == '\\') {
            return "invalid escape";
        }
        return "invalid unicode code point";
    }
    // "[1,]" stops at ']' with a comma before it.
    if ((here == ']' || here == '}') && before == ',') return "trailing comma";
    // "{1:2}" stops at '1' right after '{' while an object is open.
    if (router.in_object() && (before == '{' || before == ',')) return "key must be a string";
    if (before == ':' || before == ',' || before == '[') {
        // After a separator, a leading minus or digit means a malformed number, as in "[-x]".
        if (here == '-' || (here >= '0' && here <= '9')) return "invalid number";
        return "expected value";
    }
    // "{\"a\" 1}" stops at 1 with a key just read, so the colon is missing.
    if (router.after_key()) return "expected `:`";
    if (router.after_value() && router.in_object()) return "expected `,` or `}`";
    if (router.after_value() && router.in_array()) return "expected `,` or `]`";
    return "expected value";
}

/// A reader's error stops the parser inside the value's last token or just after it;
/// report the position after the whole token.
std::size_t end_of_token(std::string_view text, std::size_t offset) {
    // When the stop byte is a quote or bracket it is counted; a literal null, true or false
    // starting there is counted whole; otherwise the offset is kept.
    const std::string_view rest = text.substr(offset);
    if (!rest.empty() && std::string_view("\"{}[]").find(rest.front()) != std::string_view::npos) {
        return offset + 1;
    }
    for (std::string_view word : {"null", "true", "false"}) {
        if (rest.starts_with(word)) return offset + word.size();
    }
    return offset;
}

std::string with_position(std::string message, std::string_view text, std::size_t consumed) {
    // The message ends with " at line L column C", using the counts from position_after.
    const Position position = position_after(text, consumed);
    return message + " at line " + std::to_string(position.line) + " column " +
           std::to_string(position.column);
}

}  // namespace

Status run_text(std::string_view text, Context& ctx, Reader& root) {
    // The context keeps the whole text for the readers while the parse runs.
    ctx.text = text;
    boost::json::parse_options options;
    options.max_depth = 127;  // the outermost container counts as the first level
    boost::json::basic_parser<Handler> parser(options, ctx, root);
    boost::json::error_code ec;
    // With more set to false, the whole text is handed over as the complete document.
    const std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
    if (!ec) {
        // The parser stops after the document; only JSON white space may follow.
        for (std::size_t i = consumed; i < text.size(); ++i) {
            if (!is_json_space(text[i]))
                return fail(with_position("trailing characters", text, i + 1));
        }
        return {};
    }
    Handler& handler = parser.handler();
    // A reader's error wins over the parser's own: after a number the parser has already passed
    // the following byte, so consumed is used as it is; otherwise the position moves to the end of
    // the stopping token.
    if (!handler.error.empty()) {
        const std::size_t end =
            handler.stopped_after_number ? consumed : end_of_token(text, consumed);
        return fail(with_position(std::move(handler.error), text, end));
    }
    std::string message = syntax_message(text, consumed, ec, handler.router);
    // The parser stops in front of the offending byte; count it as read, except at the end.
    const std::size_t shown =
        ec == boost::json::error::incomplete ? consumed : std::min(consumed + 1, text.size());
    return fail(with_position(std::move(message), text, shown));
}

namespace {

/// Replays a held value as parser events.
class ValueWalker {
  public:
    // Replays a held value through the same Router, so readers see the same calls as when they
    // read text.
    explicit ValueWalker(Context& ctx, Reader& root) : ctx_(ctx), router_(ctx, root) {}

    Status walk(const boost::json::value& value) {
        switch (value.kind()) {
            case boost::json::kind::null:
                return router_.scalar(Scalar::null());
            case boost::json::kind::bool_:
                return router_.scalar(Scalar::of_bool(value.get_bool()));
            case boost::json::kind::int64:
                return router_.scalar(Scalar::of_int64(value.get_int64()));
            case boost::json::kind::uint64:
                return router_.scalar(Scalar::of_uint64(value.get_uint64()));
            case boost::json::kind::double_:
                return router_.scalar(Scalar::of_double(value.get_double()));
            case boost::json::kind::string: {
                // Strings go through begin_string and end_string, so a reader's direct string
                // target is filled just as when parsing text.
                auto target = router_.begin_string();
                if (!target) return fail(std::move(target.error()));
                const auto& string = value.get_string();
                (*target)->append(string.data(), string.size());
                return router_.end_string();
            }
            case boost::json::kind::array: {
                const auto& array = value.get_array();
                // The length is stored before begin_array so the array's reader can see it;
                // run_text does not set it.
                ctx_.array_length = array.size();
                if (auto status = router_.begin_array(); !status) return status;
                for (const auto& element : array) {
                    if (auto status = walk(element); !status) return status;
                }
                // Every element has been replayed before the array closes, so its reader sees all
                // of them before end_array.
                return router_.end_container(true);
            }
            case boost::json::kind::object: {
                if (auto status = router_.begin_object(); !status) return status;
                for (const auto& member : value.get_object()) {
                    const std::string_view key(member.key().data(), member.key().size());
                    if (auto status = router_.key(key); !status) return status;
                    if (auto status = walk(member.value()); !status) return status;
                }
                return router_.end_container(false);
            }
        }
        // Reached only when kind holds none of the listed values; nothing is replayed.
        return {};
    }

  private:
    Context& ctx_;
    Router router_;
};

}  // namespace

// Errors from this path carry no line and column, since there is no text to point into.
Status run_value(const boost::json::value& value, Context& ctx, Reader& root) {
    ValueWalker walker(ctx, root);
    return walker.walk(value);
}

}  // namespace lorvanel::core::json::detail
