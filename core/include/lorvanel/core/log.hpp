#pragma once
// Structured log events. Code logs through `log::event` (or the level helpers); one
// process-wide sink decides whether an event passes and where it goes. Without a sink
// nothing is formatted or written.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lorvanel::core::log {

/// Numbered as the page event carries them (TRACE 1 to ERROR 5).
enum class Level : std::uint8_t { Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5 };

/// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view level_name(Level level);

/// One named field, its value already written in its debug form: texts and paths in
/// double quotes with quotes, backslashes and control characters escaped (`text::quoted`),
/// so that a value from outside can neither end the record nor pass for another field;
/// numbers in decimal, booleans as true or false.
struct Field {
    std::string_view name;
    std::string value;

    Field(std::string_view name, std::string_view text);
    Field(std::string_view name, const char* text) : Field(name, std::string_view(text)) {}
    Field(std::string_view name, const std::string& text) : Field(name, std::string_view(text)) {}
    Field(std::string_view name, const std::filesystem::path& path)
        : Field(name, std::string_view(path.native())) {}
    Field(std::string_view name, bool flag) : name(name), value(flag ? "true" : "false") {}
    template <std::integral Int>
    requires(!std::same_as<Int, bool> && !std::same_as<Int, char>)
        Field(std::string_view name, Int number)
        : name(name), value(std::to_string(number)) {}
    Field(std::string_view name, double number);
};

/// A formatted event as a sink receives it.
struct Record {
    Level level;
    std::string target;
    /// The message followed by " {name}={value}" for every field, in order. The message is
    /// as its caller wrote it; a writer that puts records on lines escapes its controls.
    std::string text;
};

class Sink {
  public:
    virtual ~Sink() = default;
    /// Asked before an event is formatted; false drops it.
    virtual bool enabled(Level level, std::string_view target) const = 0;
    virtual void write(const Record& record) = 0;
};

/// Replaces the process-wide sink (nullptr removes it). Safe from any thread.
void set_sink(std::shared_ptr<Sink> sink);
std::shared_ptr<Sink> current_sink();

/// "message name=value name=value"
std::string record_text(std::string_view message, std::initializer_list<Field> fields);

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    event(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    event(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    event(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    event(Level::Debug, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    event(Level::Trace, target, message, fields);
}

/// Keeps every record in memory; for tests.
class CaptureSink final : public Sink {
  public:
    bool enabled(Level, std::string_view) const override { return true; }
    void write(const Record& record) override;
    std::vector<Record> records() const;
    /// True when some record of this target has exactly this text.
    bool contains(std::string_view target, std::string_view text) const;

  private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

/// Installs a sink for the lifetime of the guard and puts the previous one back.
class ScopedSink {
  public:
    explicit ScopedSink(std::shared_ptr<Sink> sink);
    ~ScopedSink();
    ScopedSink(const ScopedSink&) = delete;
    ScopedSink& operator=(const ScopedSink&) = delete;

  private:
    std::shared_ptr<Sink> previous_;
};

}  // namespace lorvanel::core::log
