/*
 * Routes log events to one process-wide sink held in an atomic shared_ptr, so it can be swapped
 * while other threads log. `event` loads the sink, asks it whether the level and target are
 * enabled, and only then joins the message and its fields into one text record. Fields are
 * formatted when they are constructed: text is quoted and numbers go through the JSON number
 * formatter. `CaptureSink` collects records under a mutex so they can be inspected. `ScopedSink`
 * installs a sink for its lifetime and then puts back whatever sink was current when it was made.
 */
#include "lorvanel/core/log.hpp"

#include <algorithm>
#include <atomic>

#include "lorvanel/core/json.hpp"
#include "lorvanel/core/text.hpp"

namespace lorvanel::core::log {
namespace {

// A function-local static, so the slot is initialised on first use whatever order translation
// units start up in.
std::atomic<std::shared_ptr<Sink>>& sink_slot() {
    static std::atomic<std::shared_ptr<Sink>> slot;
    return slot;
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    // Reached only for a value outside the listed enumerators.
    return "TRACE";
}

Field::Field(std::string_view name, std::string_view text)
    : name(name), value(text::quoted(text)) {}

Field::Field(std::string_view name, double number)
    : name(name), value(json::format_double(number)) {}

void set_sink(std::shared_ptr<Sink> sink) {
    sink_slot().store(std::move(sink));
}

std::shared_ptr<Sink> current_sink() {
    return sink_slot().load();
}

// Each field adds a space, its name, '=' and its already formatted value; with no fields the text
// is the message alone.
std::string record_text(std::string_view message, std::initializer_list<Field> fields) {
    std::string text(message);
    for (const Field& field : fields) {
        text += ' ';
        text += field.name;
        text += '=';
        text += field.value;
    }
    return text;
}

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
    // The local copy keeps the sink alive for this call even if `set_sink` replaces it meanwhile.
    auto sink = current_sink();
    // Checked before `record_text`, so a disabled event costs no formatting.
    if (!sink || !sink->enabled(level, target)) return;
    sink->write(Record{level, std::string(target), record_text(message, fields)});
}

void CaptureSink::write(const Record& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

std::vector<Record> CaptureSink::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

bool CaptureSink::contains(std::string_view target, std::string_view text) const {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(records_, [&](const Record& record) {
        return record.target == target && record.text == text;
    });
}

ScopedSink::ScopedSink(std::shared_ptr<Sink> sink) : previous_(current_sink()) {
    set_sink(std::move(sink));
}

ScopedSink::~ScopedSink() {
    set_sink(std::move(previous_));
}

}  // namespace lorvanel::core::log
