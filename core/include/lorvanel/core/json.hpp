#pragma once
// Strict typed JSON reading and the project's JSON writers.
//
// A record is described once, by specialising `json::Describe`:
//
//     template <> struct json::Describe<CdpTarget> {
//         static constexpr std::string_view name = "CdpTarget";
//         static constexpr auto members = std::tuple{
//             json::field("id", &CdpTarget::id),
//             json::defaulted("title", &CdpTarget::title),
//             json::field<VersionReader>("version", &CdpTarget::version),
//         };
//     };
//
// and `json::decode<CdpTarget>(text)` reads it. The description drives the object form, the
// array form (members' values in member order) and every message. Reading is strict:
// duplicate members, a missing required member, a wrong type and trailing text fail, with
// messages such as "missing field `id` at line 1 column 40". Unknown members are skipped.
//
// Member types: std::string, bool, the integer types, double, std::optional<T> (absent or
// null means not given), std::vector<T>, std::map<std::string, T> (a later key replaces an
// earlier one), boost::json::value (kept as read), json::Loose<T> (for peers whose messages
// are read as far as they make sense) and any described record. A description that sets
// `static constexpr bool array_form = false;` reads only the object form.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/json/value.hpp>

#include "lorvanel/core/result.hpp"

namespace lorvanel::core::json {

/// Specialise for every record type that is read or written.
template <class T>
struct Describe;

/// One scalar as the reader saw it; handed to custom readers.
struct Scalar {
    enum class Kind { Null, Bool, Int64, Uint64, Double, String };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t int64 = 0;
    std::uint64_t uint64 = 0;
    double number = 0;
    std::string_view string;

    static Scalar null() { return {}; }
    static Scalar of_bool(bool v) {
        Scalar s;
        s.kind = Kind::Bool;
        s.boolean = v;
        return s;
    }
    static Scalar of_int64(std::int64_t v) {
        Scalar s;
        s.kind = Kind::Int64;
        s.int64 = v;
        return s;
    }
    static Scalar of_uint64(std::uint64_t v) {
        Scalar s;
        s.kind = Kind::Uint64;
        s.uint64 = v;
        return s;
    }
    static Scalar of_double(double v) {
        Scalar s;
        s.kind = Kind::Double;
        s.number = v;
        return s;
    }
    static Scalar of_string(std::string_view v) {
        Scalar s;
        s.kind = Kind::String;
        s.string = v;
        return s;
    }

    /// "null", "boolean `true`", "integer `5`", "floating point `7.0`", "string \"x\"".
    std::string describe() const;
};

/// "invalid type: {found}, expected {expecting}"
std::string invalid_type(std::string_view found, std::string_view expecting);
/// "invalid value: {found}, expected {expecting}"
std::string invalid_value(std::string_view found, std::string_view expecting);

/// A custom reader for one member:
///     struct VersionReader {
///         static constexpr std::string_view expecting = "a version";
///         static Result<std::uint32_t> read(const Scalar& scalar);
///     };
/// Objects and arrays fail as type errors against `expecting`; an error text returned by
/// `read` gets the position appended like the reader's own messages.
template <class R, class M>
concept ScalarReaderFor = requires(const Scalar& scalar) {
    { R::expecting } -> std::convertible_to<std::string_view>;
    { R::read(scalar) } -> std::same_as<Result<M>>;
};

/// A member read leniently: `present` when the key appears (with any value, null included),
/// `value` when that value has T's shape (a T scalar in range, an object for a record or
/// map, an array for a list). A value of another shape is skipped, never an error; inside
/// an object or array of T's shape, T's own rules apply.
template <class T>
struct Loose {
    using value_type = T;
    bool present = false;
    std::optional<T> value;
};

/// The default: members read by their type.
struct ByType {};

enum class Presence {
    Required,   ///< absent fails with "missing field `{}`"
    Defaulted,  ///< absent keeps the default value; std::optional members are always this
};

template <class Owner, class M, class Reader = ByType>
struct Member {
    std::string_view name;
    M Owner::*pointer;
    Presence presence;
    using owner_type = Owner;
    using member_type = M;
    using reader_type = Reader;
};

template <class M>
inline constexpr bool is_optional_v = false;
template <class M>
inline constexpr bool is_optional_v<std::optional<M>> = true;

template <class M>
inline constexpr bool is_loose_v = false;
template <class M>
inline constexpr bool is_loose_v<Loose<M>> = true;

/// A member that must be present, unless it is a std::optional or a json::Loose.
template <class Reader = ByType, class Owner, class M>
constexpr Member<Owner, M, Reader> field(std::string_view name, M Owner::*pointer) {
    return {name, pointer,
            is_optional_v<M> || is_loose_v<M> ? Presence::Defaulted : Presence::Required};
}

/// A member that keeps its default value when absent (null is still a type error unless
/// the member is a std::optional).
template <class Reader = ByType, class Owner, class M>
constexpr Member<Owner, M, Reader> defaulted(std::string_view name, M Owner::*pointer) {
    return {name, pointer, Presence::Defaulted};
}

/// Reads one JSON document into T. Only JSON white space may follow the value. Every
/// message ends with " at line {} column {}" (1-based; the column counts bytes read on
/// that line).
template <class T>
Result<T> decode(std::string_view text);

/// Reads T from a value already held. Messages have no position; an array longer than a
/// record fails with "invalid length {}, expected fewer elements in array".
template <class T>
Result<T> decode_value(const boost::json::value& value);

// ---- writing ----

/// Compact JSON; the keys of every object in ascending byte order.
std::string write_sorted(const boost::json::value& value);
/// Compact JSON; keys in the order the objects hold them.
std::string write_compact(const boost::json::value& value);
/// Two-space indent, keys in the order held, no final line feed.
std::string write_pretty(const boost::json::value& value);
/// A JSON string literal with standard escaping; non-ASCII stays UTF-8.
std::string write_string(std::string_view text);
/// The JSON string literal of `parts` one after the other, written without joining them.
std::string write_string(std::span<const std::string_view> parts);
/// `text` escaped as the inside of a JSON string literal, without the quote marks, appended
/// to `out`: a literal made of several pieces (a data URL from its parts, a script from its
/// template and values) is written straight into its destination, the pieces never joined.
void append_escaped(std::string& out, std::string_view text);
/// The number of bytes that `append_escaped` appends for `text`.
std::size_t escaped_size(std::string_view text);
/// A double as the writers show a finite one: the shortest text that reads back as the same
/// value, whole values with ".0" ("7.0", "1e300", "0.5", "-0.0"). Non-finite values, which
/// the writers write as null, come out as "NaN", "inf" and "-inf" (for messages and logs).
std::string format_double(double value);

/// A described record (or any supported member type) as a JSON value, members in their
/// declared order; an empty std::optional is null.
template <class T>
boost::json::value to_value(const T& record);

template <class T>
std::string write(const T& record) {
    return write_compact(to_value(record));
}

template <class T>
std::string write_pretty_record(const T& record) {
    return write_pretty(to_value(record));
}

}  // namespace lorvanel::core::json

#include "lorvanel/core/detail/json.hpp"
