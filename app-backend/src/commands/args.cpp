/*
 * Decodes a command's JSON argument text against its table of ArgSpec entries. decode_args parses
 * the text once into an object, then walks the specs in order. Each present key is read with the
 * strict JSON reader into the matching field of a CommandArgs::Value, and each absent optional key
 * is added as not given. The first failing key stops decoding, with a message that names that key
 * and the command. CommandArgs keeps its values in insertion order and looks them up by linear
 * search.
 */
#include "commands/args.hpp"

#include <map>
#include <stdexcept>

#include <boost/json/value.hpp>

#include "lorvanel/core/json.hpp"

namespace lorvanel::app::commands {
namespace {

namespace bj = boost::json;
namespace json = lorvanel::core::json;

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(cause);
}

/// Reads `value` as T into `slot` of the decoded value.
template <class T, class Slot>
Result<CommandArgs::Value> read_into(const bj::value& value, Slot CommandArgs::Value::*slot) {
    auto read = json::decode_value<T>(value);
    if (!read) return fail(std::move(read.error()));
    CommandArgs::Value decoded;
    decoded.given = true;
    decoded.*slot = std::move(*read);
    return decoded;
}

Result<CommandArgs::Value> read_value(const ArgSpec& spec, const bj::value& value) {
    // Null means none for an optional key; for a required one it is a type error.
    if (spec.need == Need::Optional && value.is_null()) return CommandArgs::Value{};
    switch (spec.type) {
        case ArgType::String:
            return read_into<std::string>(value, &CommandArgs::Value::text);
        case ArgType::Boolean:
            return read_into<bool>(value, &CommandArgs::Value::flag);
        case ArgType::Port:
            return read_into<std::uint16_t>(value, &CommandArgs::Value::port);
    }
    // Reached only for an ArgType value outside the three enumerators handled above.
    throw std::logic_error("unknown argument type");
}

/// The argument object, or why the text is not one.
Result<bj::object> argument_object(std::string_view args_json) {
    auto parsed = json::decode<bj::value>(args_json);
    if (!parsed) return fail(std::move(parsed.error()));
    if (parsed->is_object()) return std::move(parsed->get_object());
    // The reader's own wording for a value that is not an object.
    auto as_map = json::decode_value<std::map<std::string, bj::value>>(*parsed);
    return fail(as_map ? std::string("invalid type, expected a map") : std::move(as_map.error()));
}

}  // namespace

// Linear search in add order; with duplicate names, the first entry wins.
const CommandArgs::Value& CommandArgs::find(std::string_view key) const {
    for (const auto& [name, value] : values_) {
        if (name == key) return value;
    }
    throw std::logic_error("undeclared command argument " + std::string(key));
}

// For an optional key that was not given, this returns the default empty string.
const std::string& CommandArgs::text(std::string_view key) const {
    return find(key).text;
}

std::optional<std::string> CommandArgs::optional_text(std::string_view key) const {
    const Value& value = find(key);
    // Returning nullopt here keeps a null or absent key apart from a given empty string "".
    if (!value.given) return std::nullopt;
    return value.text;
}

bool CommandArgs::flag(std::string_view key) const {
    return find(key).flag;
}

std::uint16_t CommandArgs::port(std::string_view key) const {
    return find(key).port;
}

Result<CommandArgs> decode_args(std::string_view command, std::span<const ArgSpec> specs,
                                std::string_view args_json) {
    CommandArgs args;
    // With no specs the text is never parsed, so empty or malformed text is accepted.
    if (specs.empty()) return args;

    auto object = argument_object(args_json);
    // A text that is not an object is reported against the first spec's key, since no single key
    // caused it.
    if (!object) return fail(invalid_args(specs.front().key, command, object.error()));

    for (const ArgSpec& spec : specs) {
        // Keys in the object that no spec names are ignored.
        const bj::value* value = object->if_contains(spec.key);
        if (value == nullptr) {
            if (spec.need == Need::Required) {
                return fail(invalid_args(spec.key, command,
                                         "command " + std::string(command) +
                                             " missing required key " + std::string(spec.key)));
            }
            // An absent optional key is still added, with `given` false, so find never throws for
            // a declared key.
            args.add(spec.key, CommandArgs::Value{});
            continue;
        }
        auto read = read_value(spec, *value);
        if (!read) return fail(invalid_args(spec.key, command, read.error()));
        args.add(spec.key, std::move(*read));
    }
    return args;
}

}  // namespace lorvanel::app::commands
