/*
 * Turns parse events, or a held boost::json value, into a typed C++ value, and writes typed values
 * back. `make_reader` picks a reader class from the target's type at compile time, and each reader
 * writes straight into its target through a pointer. Composite readers return a fresh reader for
 * each key or element, made in the Context, which owns every reader until `decode` or
 * `decode_value` returns. `to_value` walks the same `Describe` member tables in the other
 * direction and does not use the readers.
 */
#pragma once
// Machinery behind json.hpp: one small reader object per JSON value being read. The parser
// handler (src/json/reader.cpp) keeps a stack of the readers of the open objects and arrays
// and hands each event to the reader it belongs to. Include json.hpp, not this file.

#include "lorvanel/core/json.hpp"

#include <array>
#include <bitset>
#include <concepts>
#include <functional>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

namespace lorvanel::core::json::detail {

using Status = Result<void>;

class Context;

// Each JSON event has a virtual hook. A reader overrides only the hooks for the shapes its target
// accepts. The base versions are the fallback for a value of the wrong kind: `IntegerReader` calls
// `Reader::scalar` for non-integer kinds, and `RecordReader` calls `Reader::begin_array` when
// arrays are not allowed.
class Reader {
  public:
    virtual ~Reader() = default;
    /// The expectation text of type errors: "a string", "struct ThemeMetaIn", …
    virtual std::string_view expecting() const = 0;

    // Receives null, boolean and number values, and also strings when `string_target` returns
    // nullptr.
    virtual Status scalar(Context& ctx, const Scalar& value);
    /// Where the bytes of a string value go directly, or nullptr to receive the whole
    /// string through `scalar`.
    virtual std::string* string_target(Context&) { return nullptr; }
    virtual Status string_done(Context&) { return {}; }

    /// The reader that receives the container's contents (usually this one).
    virtual Result<Reader*> begin_object(Context& ctx);
    virtual Result<Reader*> begin_array(Context& ctx);
    /// The reader of the value that follows `key` / of the next element.
    virtual Result<Reader*> key(Context& ctx, std::string_view key);
    virtual Result<Reader*> element(Context& ctx);
    virtual Status end_object(Context& ctx);
    virtual Status end_array(Context& ctx);
};

/// Owns the readers made while reading; they die in the reverse order of their making.
class Context {
  public:
    // Each reader sits in its own heap allocation, so the raw pointer returned here stays valid
    // while `readers_` grows. It lasts until `release` passes its mark or the Context is
    // destroyed.
    template <class R, class... Args>
    R* make(Args&&... args) {
        auto owned = std::make_unique<R>(std::forward<Args>(args)...);
        R* reader = owned.get();
        readers_.push_back(std::move(owned));
        return reader;
    }
    // Together with `release`, lets a caller free the readers made after a mark. `release` pops
    // from the back, which keeps the rule that readers die newest-first.
    std::size_t mark() const { return readers_.size(); }
    void release(std::size_t mark) {
        while (readers_.size() > mark) readers_.pop_back();
    }

    /// True while reading a value already held (no positions, other length rule).
    bool from_value = false;
    /// The text being decoded (empty for a held value) and, when the caller lets decoded
    /// records point into it, what keeps it alive (see ContextScalarReaderFor).
    std::string_view text;
    // `in_text` returns false whenever this is empty. Without an owner, no decoded string counts
    // as lying inside the text, so nothing may keep a view into it.
    std::shared_ptr<const void> text_owner;
    /// Whether `part` lies inside `text`: a string that came whole out of the text.
    bool in_text(std::string_view part) const {
        // `std::less_equal` on pointers gives a total order even for pointers into different
        // buffers, where a raw `<=` is unspecified. Example: for a 10-byte text at p, a 3-byte
        // part at p+2 passes, since p <= p+2 and p+5 <= p+10. An empty part never counts.
        const std::less_equal<const char*> before;
        return text_owner && !part.empty() && before(text.data(), part.data()) &&
               before(part.data() + part.size(), text.data() + text.size());
    }
    /// When reading a held value: the length of the array being begun.
    std::size_t array_length = 0;

  private:
    std::vector<std::unique_ptr<Reader>> readers_;
};

Status run_text(std::string_view text, Context& ctx, Reader& root);
Status run_value(const boost::json::value& value, Context& ctx, Reader& root);

std::string element_count_text(std::string_view record, std::size_t count);
std::string type_error(const Scalar& found, std::string_view expecting);
// One shared reader that consumes a value and drops it. `RecordReader` returns it for unknown keys
// and `LooseReader` uses it for shapes its type cannot hold. It is returned by reference, not made
// through the Context.
Reader& skip_reader();

// ---- scalar readers ----

class StringReader final : public Reader {
  public:
    explicit StringReader(std::string* target) : target_(target) {}
    std::string_view expecting() const override { return "a string"; }
    // Clears the member first, so the string's bytes replace any default value instead of being
    // appended to it, and no temporary string is built.
    std::string* string_target(Context&) override {
        target_->clear();
        return target_;
    }
    Status scalar(Context& ctx, const Scalar& value) override;

  private:
    std::string* target_;
};

class BoolReader final : public Reader {
  public:
    explicit BoolReader(bool* target) : target_(target) {}
    std::string_view expecting() const override { return "a boolean"; }
    Status scalar(Context& ctx, const Scalar& value) override;

  private:
    bool* target_;
};

class DoubleReader final : public Reader {
  public:
    explicit DoubleReader(double* target) : target_(target) {}
    std::string_view expecting() const override { return "f64"; }
    Status scalar(Context& ctx, const Scalar& value) override;

  private:
    double* target_;
};

// Picks the name from size and signedness. For example, `std::int32_t` gives "i32" and an unsigned
// 8-byte type gives "u64". Sizes other than 1, 2 or 4 take the 64-bit names.
template <class I>
constexpr std::string_view integer_name() {
    constexpr bool s = std::is_signed_v<I>;
    switch (sizeof(I)) {
        case 1:
            return s ? "i8" : "u8";
        case 2:
            return s ? "i16" : "u16";
        case 4:
            return s ? "i32" : "u32";
        default:
            return s ? "i64" : "u64";
    }
}

template <class I>
class IntegerReader final : public Reader {
  public:
    explicit IntegerReader(I* target) : target_(target) {}
    std::string_view expecting() const override { return integer_name<I>(); }
    // The `std::cmp_*` comparisons compare signed and unsigned values by their mathematical value.
    // So -1 read into `std::uint64_t` is rejected, where a plain `-1 >= 0ull` would convert -1 to
    // 2^64−1 and pass. Likewise, 2^63 read into `std::int64_t` fails the upper bound.
    Status scalar(Context& ctx, const Scalar& value) override {
        using Limits = std::numeric_limits<I>;
        if (value.kind == Scalar::Kind::Int64) {
            if (std::cmp_greater_equal(value.int64, Limits::min()) &&
                std::cmp_less_equal(value.int64, Limits::max())) {
                *target_ = static_cast<I>(value.int64);
                return {};
            }
            return fail(invalid_value(value.describe(), expecting()));
        }
        if (value.kind == Scalar::Kind::Uint64) {
            if (std::cmp_less_equal(value.uint64, Limits::max())) {
                *target_ = static_cast<I>(value.uint64);
                return {};
            }
            return fail(invalid_value(value.describe(), expecting()));
        }
        // Doubles, strings, booleans and null reach the base hook, which deals with a value of the
        // wrong type.
        return Reader::scalar(ctx, value);
    }

  private:
    I* target_;
};

/// Keeps any value as read.
class AnyReader final : public Reader {
  public:
    explicit AnyReader(boost::json::value* target);
    // The destructor is declared here and defined out of line because `Impl` is incomplete in this
    // header, and `std::unique_ptr` needs the complete type where it is destroyed.
    ~AnyReader() override;
    std::string_view expecting() const override { return "any valid JSON value"; }
    Status scalar(Context& ctx, const Scalar& value) override;
    Result<Reader*> begin_object(Context& ctx) override;
    Result<Reader*> begin_array(Context& ctx) override;
    Result<Reader*> key(Context& ctx, std::string_view key) override;
    Result<Reader*> element(Context& ctx) override;
    Status end_object(Context& ctx) override;
    Status end_array(Context& ctx) override;

  private:
    struct Impl;
    void finish_value();
    boost::json::value* target_;
    std::unique_ptr<Impl> impl_;
};

/// A custom reader that also sees the context, for a member that may keep a view into the
/// decoded text (`Context::in_text`, `Context::text_owner`) instead of a copy.
template <class R, class M>
concept ContextScalarReaderFor = requires(const Context& ctx, const Scalar& scalar) {
    { R::expecting } -> std::convertible_to<std::string_view>;
    { R::read(ctx, scalar) } -> std::same_as<Result<M>>;
};

template <class R, class M>
class CustomReader final : public Reader {
  public:
    explicit CustomReader(M* target) : target_(target) {}
    std::string_view expecting() const override { return R::expecting; }
    // `if constexpr` calls the context-taking `read` when R provides one, and otherwise
    // `read(Scalar)`. A failed read passes its text on and leaves the member untouched.
    Status scalar(Context& ctx, const Scalar& value) override {
        auto read = [&] {
            if constexpr (ContextScalarReaderFor<R, M>) {
                return R::read(ctx, value);
            } else {
                return R::read(value);
            }
        }();
        if (!read) return fail(std::move(read.error()));
        *target_ = std::move(*read);
        return {};
    }

  private:
    M* target_;
};

// ---- composite readers ----

template <class M, class R = ByType>
Reader* make_reader(Context& ctx, M* target);

template <class M, class R>
class OptionalReader final : public Reader {
  public:
    explicit OptionalReader(std::optional<M>* target) : target_(target) {}
    // Type errors are raised by the contained value's reader, with its own expectation.
    std::string_view expecting() const override {
        return inner_ ? inner_->expecting() : "an optional value";
    }
    Status scalar(Context& ctx, const Scalar& value) override {
        // A null value empties the optional and never makes the inner reader.
        if (value.kind == Scalar::Kind::Null) {
            target_->reset();
            return {};
        }
        return inner(ctx).scalar(ctx, value);
    }
    std::string* string_target(Context& ctx) override { return inner(ctx).string_target(ctx); }
    Status string_done(Context& ctx) override { return inner(ctx).string_done(ctx); }
    // Only the opening events are forwarded. `begin_object` and `begin_array` return the inner
    // reader's container reader, so the keys, elements and closing events that follow go there,
    // not here.
    Result<Reader*> begin_object(Context& ctx) override { return inner(ctx).begin_object(ctx); }
    Result<Reader*> begin_array(Context& ctx) override { return inner(ctx).begin_array(ctx); }

  private:
    // Made on the first non-null event. `emplace` puts a default-constructed M into the optional,
    // and the inner reader then fills it.
    Reader& inner(Context& ctx) {
        if (!inner_) inner_ = make_reader<M, R>(ctx, &target_->emplace());
        return *inner_;
    }
    std::optional<M>* target_;
    Reader* inner_ = nullptr;
};

template <class M>
struct is_vector : std::false_type {};
template <class E>
struct is_vector<std::vector<E>> : std::true_type {};
template <class M>
struct is_string_map : std::false_type {};
template <class E>
struct is_string_map<std::map<std::string, E>> : std::true_type {};

template <class T>
concept Described = requires {
    Describe<T>::members;
    Describe<T>::name;
};

template <class E>
class LooseReader final : public Reader {
  public:
    // Marks the member present and drops any earlier value. A member that appears with a value its
    // type cannot take therefore ends up present but without a value.
    explicit LooseReader(Loose<E>* target) : target_(target) {
        target_->present = true;
        target_->value.reset();
    }
    std::string_view expecting() const override { return "any valid JSON value"; }
    Status scalar(Context& ctx, const Scalar& value) override {
        E read{};
        // Reads into a local and keeps it only on success. A failed read's error is dropped, so a
        // wrong-typed scalar never fails the decode.
        if (make_reader<E>(ctx, &read)->scalar(ctx, value)) target_->value = std::move(read);
        return {};
    }
    Result<Reader*> begin_object(Context& ctx) override {
        // Only records and string maps take an object here; other types consume and drop it. Once
        // an object or array is handed on, errors inside it, such as a missing field, still fail
        // the whole decode.
        if constexpr (Described<E> || is_string_map<E>::value) {
            return make_reader<E>(ctx, &target_->value.emplace())->begin_object(ctx);
        } else {
            return skip_reader().begin_object(ctx);
        }
    }
    Result<Reader*> begin_array(Context& ctx) override {
        if constexpr (is_vector<E>::value) {
            return make_reader<E>(ctx, &target_->value.emplace())->begin_array(ctx);
        } else {
            return skip_reader().begin_array(ctx);
        }
    }

  private:
    Loose<E>* target_;
};

template <class E, class R>
class ListReader final : public Reader {
  public:
    explicit ListReader(std::vector<E>* target) : target_(target) {}
    std::string_view expecting() const override { return "a sequence"; }
    // Clears first, so the array replaces what the vector held instead of appending to it.
    Result<Reader*> begin_array(Context&) override {
        target_->clear();
        return this;
    }
    Result<Reader*> element(Context& ctx) override {
        // Each element starts as a default-constructed E at the back of the vector, and its reader
        // fills it in place.
        return make_reader<E, R>(ctx, &target_->emplace_back());
    }
    Status end_array(Context&) override { return {}; }

  private:
    std::vector<E>* target_;
};

template <class E, class R>
class MapReader final : public Reader {
  public:
    explicit MapReader(std::map<std::string, E>* target) : target_(target) {}
    std::string_view expecting() const override { return "a map"; }
    Result<Reader*> begin_object(Context&) override {
        target_->clear();
        return this;
    }
    Result<Reader*> key(Context& ctx, std::string_view key) override {
        E& slot = (*target_)[std::string(key)];
        slot = E{};  // a repeated key replaces the earlier entry
        return make_reader<E, R>(ctx, &slot);
    }
    Status end_object(Context&) override { return {}; }

  private:
    std::map<std::string, E>* target_;
};

template <Described T>
class RecordReader final : public Reader {
    // The names, required flags and reader makers are tables built at compile time from the
    // `Describe` members, in declared order. Both key lookup and array-form reading index members
    // by position. The static_assert keeps the count within what the bitset of seen members is
    // sized for.
    static constexpr auto& members = Describe<T>::members;
    static constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(members)>>;
    static_assert(count > 0 && count <= 64);

    template <std::size_t... I>
    static constexpr std::array<std::string_view, count> names(std::index_sequence<I...>) {
        return {std::get<I>(members).name...};
    }
    template <std::size_t... I>
    static constexpr std::array<bool, count> required(std::index_sequence<I...>) {
        return {(std::get<I>(members).presence == Presence::Required)...};
    }
    using Maker = Reader* (*)(Context&, T*);
    template <std::size_t I>
    static Reader* make_member(Context& ctx, T* record) {
        using M = std::remove_cvref_t<decltype(std::get<I>(members))>;
        return make_reader<typename M::member_type, typename M::reader_type>(
            ctx, &(record->*(std::get<I>(members).pointer)));
    }
    template <std::size_t... I>
    static constexpr std::array<Maker, count> makers(std::index_sequence<I...>) {
        return {&make_member<I>...};
    }

    static constexpr auto member_names = names(std::make_index_sequence<count>{});
    static constexpr auto member_required = required(std::make_index_sequence<count>{});
    static constexpr auto member_makers = makers(std::make_index_sequence<count>{});

  public:
    explicit RecordReader(T* target) : target_(target) {}

    static const std::string& struct_text() {
        static const std::string text = "struct " + std::string(Describe<T>::name);
        return text;
    }
    std::string_view expecting() const override { return struct_text(); }

    Result<Reader*> begin_object(Context&) override { return this; }
    // Linear scan over the member names. Example: with members `id` (required) and `name`, the
    // object {"id":"a","x":1} sets bit 0 and reads "a", sends `x` to `skip_reader`, and passes
    // `end_object`. A second `id` fails with "duplicate field `id`".
    Result<Reader*> key(Context& ctx, std::string_view key) override {
        for (std::size_t i = 0; i < count; ++i) {
            if (member_names[i] != key) continue;
            if (seen_.test(i)) return fail("duplicate field `" + std::string(key) + "`");
            seen_.set(i);
            return member_makers[i](ctx, target_);
        }
        return &skip_reader();
    }
    // Absent optional members keep whatever the record's default construction gave them. Only
    // members marked required are checked.
    Status end_object(Context&) override {
        for (std::size_t i = 0; i < count; ++i) {
            if (member_required[i] && !seen_.test(i)) {
                return fail("missing field `" + std::string(member_names[i]) + "`");
            }
        }
        return {};
    }

    // An array fills the members in declared order. A type whose `Describe` sets `array_form` to
    // false rejects arrays through the base hook. A type that declares no `array_form` accepts
    // them.
    Result<Reader*> begin_array(Context& ctx) override {
        if constexpr (requires { Describe<T>::array_form; }) {
            if (!Describe<T>::array_form) return Reader::begin_array(ctx);
        }
        // Only meaningful when reading a held value; `element` uses it to report the array's real
        // length.
        array_length_ = ctx.array_length;
        return this;
    }
    Result<Reader*> element(Context& ctx) override {
        // An array longer than the member count fails. From a held value, the message gives the
        // array's length; from text, the message is "trailing characters".
        if (next_ == count) {
            if (ctx.from_value) {
                return fail("invalid length " + std::to_string(array_length_) +
                            ", expected fewer elements in array");
            }
            return fail(std::string("trailing characters"));
        }
        return member_makers[next_++](ctx, target_);
    }
    // The first unfilled required member sets the reported length. Example: with three required
    // members and a two-element array, `next_` is 2 and i = 2 is required, so the message is
    // "invalid length 2, expected " followed by the element-count text for 3.
    Status end_array(Context&) override {
        for (std::size_t i = next_; i < count; ++i) {
            if (member_required[i]) {
                return fail("invalid length " + std::to_string(i) + ", expected " +
                            element_count_text(struct_text(), count));
            }
        }
        return {};
    }

  private:
    T* target_;
    std::bitset<count> seen_;
    std::size_t next_ = 0;
    std::size_t array_length_ = 0;
};

// ---- choosing the reader of a type ----

template <class M, class R>
Reader* make_reader(Context& ctx, M* target) {
    // The order of these checks matters. Loose and optional wrappers come first and pass R on to
    // their contained value, so a custom reader applies inside an optional. A custom R is checked
    // before the built-in types so it replaces their default reading.
    if constexpr (is_loose_v<M>) {
        static_assert(std::is_same_v<R, ByType>, "a loose member is read by its type");
        return ctx.make<LooseReader<typename M::value_type>>(target);
    } else if constexpr (is_optional_v<M>) {
        return ctx.make<OptionalReader<typename M::value_type, R>>(target);
    } else if constexpr (!std::is_same_v<R, ByType>) {
        static_assert(ScalarReaderFor<R, M> || ContextScalarReaderFor<R, M>,
                      "custom reader: static expecting and read(Scalar)");
        return ctx.make<CustomReader<R, M>>(target);
    } else if constexpr (std::is_same_v<M, std::string>) {
        return ctx.make<StringReader>(target);
    } else if constexpr (std::is_same_v<M, bool>) {
        return ctx.make<BoolReader>(target);
    } else if constexpr (std::is_integral_v<M>) {
        // `bool` is an integral type too, so the `bool` branch must stay ahead of this one, or
        // booleans would get an integer reader.
        return ctx.make<IntegerReader<M>>(target);
    } else if constexpr (std::is_same_v<M, double>) {
        return ctx.make<DoubleReader>(target);
    } else if constexpr (std::is_same_v<M, boost::json::value>) {
        return ctx.make<AnyReader>(target);
    } else if constexpr (is_vector<M>::value) {
        return ctx.make<ListReader<typename M::value_type, R>>(target);
    } else if constexpr (is_string_map<M>::value) {
        return ctx.make<MapReader<typename M::mapped_type, R>>(target);
    } else {
        static_assert(Described<M>, "no json::Describe for this record type");
        return ctx.make<RecordReader<M>>(target);
    }
}

// ---- writing ----

template <class T>
boost::json::value to_value_impl(const T& value);

// The fold expression emplaces the members in declared order. An empty optional member is written
// as null, not left out.
template <Described T, std::size_t... I>
boost::json::value record_to_value(const T& record, std::index_sequence<I...>) {
    boost::json::object object;
    constexpr auto& members = Describe<T>::members;
    (object.emplace(std::get<I>(members).name,
                    to_value_impl(record.*(std::get<I>(members).pointer))),
     ...);
    return object;
}

template <class T>
boost::json::value to_value_impl(const T& value) {
    if constexpr (is_optional_v<T>) {
        // An empty optional becomes JSON null. When read back, that null resets the optional, so
        // the round trip keeps it empty.
        return value ? to_value_impl(*value) : boost::json::value(nullptr);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        return boost::json::value(boost::json::string_view(value.data(), value.size()));
    } else if constexpr (std::is_same_v<T, bool>) {
        return boost::json::value(value);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        return boost::json::value(static_cast<std::int64_t>(value));
    } else if constexpr (std::is_integral_v<T>) {
        return boost::json::value(static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        return boost::json::value(static_cast<double>(value));
    } else if constexpr (std::is_same_v<T, boost::json::value>) {
        return value;
    } else if constexpr (is_vector<T>::value) {
        boost::json::array array;
        array.reserve(value.size());
        for (const auto& element : value) array.push_back(to_value_impl(element));
        return array;
    } else if constexpr (is_string_map<T>::value) {
        boost::json::object object;
        for (const auto& [key, element] : value) object.emplace(key, to_value_impl(element));
        return object;
    } else {
        using Members = std::remove_cvref_t<decltype(Describe<T>::members)>;
        return record_to_value(value, std::make_index_sequence<std::tuple_size_v<Members>>{});
    }
}

}  // namespace lorvanel::core::json::detail

namespace lorvanel::core::json {

template <class T>
Result<T> decode(std::string_view text) {
    // Starts from a default-constructed T, so members absent from the text keep their defaults.
    // Every reader points into `out`, and `ctx` frees them all when this function returns. On
    // failure, only the error text is returned and the partly filled value is dropped.
    T out{};
    detail::Context ctx;
    detail::Reader* root = detail::make_reader(ctx, &out);
    if (auto status = detail::run_text(text, ctx, *root); !status) {
        return fail(std::move(status.error()));
    }
    return out;
}

template <class T>
Result<T> decode_value(const boost::json::value& value) {
    T out{};
    detail::Context ctx;
    // Set before the root reader is made and run, so `RecordReader` uses the held-value length
    // messages and the length in `array_length`.
    ctx.from_value = true;
    detail::Reader* root = detail::make_reader(ctx, &out);
    if (auto status = detail::run_value(value, ctx, *root); !status) {
        return fail(std::move(status.error()));
    }
    return out;
}

template <class T>
boost::json::value to_value(const T& record) {
    return detail::to_value_impl(record);
}

}  // namespace lorvanel::core::json
