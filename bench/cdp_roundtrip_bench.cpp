// Round trips of evaluate_expression against a real headless Chromium, started here and
// ended by its pid: a small expression (median and p99 per round trip; and against two bare
// clients on the same page, in alternating blocks: a synchronous one on one thread, the
// goal's measure, and an asynchronous one on an io_context with as many threads as the
// runtime's) and a 28 MB string expression. The same 28 MB request against the loopback fake host
// shows what the client itself costs, without the browser's parse and compile time.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include "lorvanel/core/cdp.hpp"
#include "lorvanel/core/json.hpp"
#include "lorvanel/core/runtime.hpp"
#include "support/chromium.hpp"
#include "support/fake_devtools.hpp"

namespace {

namespace core = lorvanel::core;
namespace t = lorvanel::testing;
using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

std::shared_ptr<core::CdpSession> chromium_session;
core::CdpTarget chromium_page;
std::shared_ptr<core::CdpSession> fake_session;

std::string large_expression() {
    std::string expression = "'";
    expression.append(28'000'000, 'x');
    expression += "'.length";
    return expression;
}

void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) {
        const auto index = static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1));
        return micros[index];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
}

// Each round trip awaited inside one runtime task: the client's own cost plus Chromium's.
void BM_EvaluateSmallInTask(benchmark::State& state) {
    std::vector<double> micros;
    micros.reserve(100000);
    bool failed = core::block_on([](benchmark::State& s,
                                    std::vector<double>& out) -> awaitable<bool> {
        const std::string expression = "1 + 1";
        for (auto _ : s) {
            const auto start = Clock::now();
            auto evaluating = core::evaluate_expression(*chromium_session, expression);
            auto value = co_await std::move(evaluating);
            out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            if (!value) co_return true;
        }
        co_return false;
    }(state, micros));
    if (failed) state.SkipWithError("evaluation failed");
    report_percentiles(state, micros);
}
BENCHMARK(BM_EvaluateSmallInTask)->MinTime(3.0)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same from plain code: each round trip through block_on.
void BM_EvaluateSmallBlockOn(benchmark::State& state) {
    std::vector<double> micros;
    micros.reserve(100000);
    const std::string expression = "1 + 1";
    for (auto _ : state) {
        const auto start = Clock::now();
        auto value = core::block_on(core::evaluate_expression(*chromium_session, expression));
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!value) {
            state.SkipWithError(value.error().c_str());
            break;
        }
    }
    report_percentiles(state, micros);
}
BENCHMARK(BM_EvaluateSmallBlockOn)->MinTime(3.0)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The bare clients' plain websocket on a page of the DevTools endpoint, upgraded at once.
struct BareSocket {
    BareSocket(boost::asio::io_context& io, const std::string& url) : socket(io), ws(socket) {
        namespace asio = boost::asio;
        const auto authority_end = url.find('/', 5);  // ws://127.0.0.1:PORT/path
        const std::string authority = url.substr(5, authority_end - 5);
        const auto port =
            static_cast<std::uint16_t>(std::stoul(authority.substr(authority.find(':') + 1)));
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        socket.set_option(asio::ip::tcp::no_delay(true));
        ws.handshake(authority, url.substr(authority_end));
        ws.text(true);
    }
    ~BareSocket() {
        boost::system::error_code ignored;
        ws.close(boost::beast::websocket::close_code::normal, ignored);
    }

    boost::asio::ip::tcp::socket socket;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket&> ws;
};

std::string small_evaluate_message(std::uint64_t id) {
    return "{\"id\":" + std::to_string(id) +
           ",\"method\":\"Runtime.evaluate\",\"params\":{\"awaitPromise\":true,\"expression\":"
           "\"1 + 1\",\"returnByValue\":true,\"userGesture\":false}}";
}

bool is_reply(const boost::beast::flat_buffer& buffer) {
    const auto data = buffer.cdata();
    auto message =
        boost::json::parse(std::string_view(static_cast<const char*>(data.data()), data.size()));
    return message.as_object().contains("id");
}

// A bare synchronous websocket client on one page: one thread, no runtime, no table of
// requests; the floor of a round trip.
class BareClient {
  public:
    explicit BareClient(const std::string& url) : socket_(io_, url) {}

    /// One small Runtime.evaluate, written and its reply read; the time it took in µs.
    double round_trip() {
        const std::string message = small_evaluate_message(++id_);
        const auto start = Clock::now();
        socket_.ws.write(boost::asio::buffer(message));
        do {
            buffer_.clear();
            socket_.ws.read(buffer_);
        } while (!is_reply(buffer_));
        return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }

  private:
    boost::asio::io_context io_;
    BareSocket socket_;
    boost::beast::flat_buffer buffer_;
    std::uint64_t id_ = 1'000'000;
};

// The same round trips by plain completion handlers on an io_context of its own, run by as
// many threads as the runtime's: no strands, no table of requests, no coroutines, and each
// step marked as continuing the one before, so that nothing wakes another thread that the
// scheduler itself does not. What the multi-threaded scheduler costs by itself, handing its
// wait for the socket from thread to thread, is in this floor too.
class BareAsyncClient {
  public:
    BareAsyncClient(const std::string& url, std::size_t threads)
        : work_(boost::asio::make_work_guard(io_)), socket_(io_, url) {
        for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~BareAsyncClient() {
        work_.reset();
        io_.stop();
        for (auto& thread : threads_) thread.join();
    }

    /// `calls` round trips one after the other; each one's time in µs goes to `out`.
    void block(int calls, std::vector<double>& out) {
        std::promise<void> done;
        left_ = calls;
        out_ = &out;
        done_ = &done;
        boost::asio::post(io_, [this] { send(); });
        done.get_future().wait();
    }

  private:
    template <class Step>
    struct Continuing {
        Step step;
        void operator()(boost::system::error_code error, std::size_t) { step(error); }
        friend bool asio_handler_is_continuation(Continuing*) { return true; }
    };
    template <class Step>
    static Continuing<Step> continuing(Step step) {
        return {std::move(step)};
    }

    void send() {
        message_ = small_evaluate_message(++id_);
        start_ = Clock::now();
        socket_.ws.async_write(boost::asio::buffer(message_),
                               continuing([this](boost::system::error_code error) {
                                   if (error) return finish();
                                   read();
                               }));
    }
    void read() {
        buffer_.clear();
        socket_.ws.async_read(
            buffer_, continuing([this](boost::system::error_code error) {
                if (error) return finish();
                if (!is_reply(buffer_)) return read();
                out_->push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start_).count());
                if (--left_ == 0) return finish();
                send();
            }));
    }
    void finish() { done_->set_value(); }

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    BareSocket socket_;
    std::vector<std::thread> threads_;
    boost::beast::flat_buffer buffer_;
    std::string message_;
    Clock::time_point start_;
    int left_ = 0;
    std::vector<double>* out_ = nullptr;
    std::promise<void>* done_ = nullptr;
    std::uint64_t id_ = 2'000'000;
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Round trips of the client in one block, awaited one after the other inside one runtime
// task; each one's time in µs goes to `out`. True when an evaluation failed.
awaitable<bool> client_block(int calls, std::vector<double>& out) {
    const std::string expression = "1 + 1";
    for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        auto evaluating = core::evaluate_expression(*chromium_session, expression);
        auto value = co_await std::move(evaluating);
        out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!value) co_return true;
    }
    co_return false;
}

// The goal's measure: the client (awaited in a runtime task) against the bare synchronous
// client on the same page, in blocks of round trips that alternate: a block of the client's,
// then one of the bare client's from this thread while the runtime is idle, then one of the
// bare asynchronous client's. Each runs alone, so none slows the others (single calls by
// turns wake the runtime's threads for the bare client's calls too), and all see the same
// load. client_over_bare is the ratio of the medians; client_over_bare_async the ratio to
// the asynchronous floor.
void BM_EvaluateSmallClientVersusBare(benchmark::State& state) {
    constexpr int kCallsPerBlock = 200;
    BareClient bare(chromium_page.webSocketDebuggerUrl);
    BareAsyncClient bare_async(chromium_page.webSocketDebuggerUrl, core::runtime_worker_threads());
    std::vector<double> client;
    std::vector<double> floor;
    std::vector<double> async_floor;
    for (auto _ : state) {
        if (core::block_on(client_block(kCallsPerBlock, client))) {
            state.SkipWithError("evaluation failed");
            break;
        }
        for (int i = 0; i < kCallsPerBlock; ++i) floor.push_back(bare.round_trip());
        bare_async.block(kCallsPerBlock, async_floor);
    }
    const double client_median = median(client);
    const double bare_median = median(floor);
    const double bare_async_median = median(async_floor);
    state.counters["calls_per_block"] = kCallsPerBlock;
    state.counters["client_median_us"] = client_median;
    state.counters["bare_median_us"] = bare_median;
    state.counters["bare_async_median_us"] = bare_async_median;
    state.counters["client_over_bare"] = bare_median > 0 ? client_median / bare_median : 0;
    state.counters["client_over_bare_async"] =
        bare_async_median > 0 ? client_median / bare_async_median : 0;
}
BENCHMARK(BM_EvaluateSmallClientVersusBare)
    ->MinTime(5.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void evaluate_large(benchmark::State& state, core::CdpSession& session) {
    const std::string expression = large_expression();
    for (auto _ : state) {
        auto value = core::block_on(core::evaluate_expression(session, expression));
        if (!value) {
            state.SkipWithError(value.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expression.size()));
}

void BM_EvaluateLarge28MbChromium(benchmark::State& state) {
    evaluate_large(state, *chromium_session);
}
BENCHMARK(BM_EvaluateLarge28MbChromium)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_EvaluateLarge28MbFakeHost(benchmark::State& state) {
    evaluate_large(state, *fake_session);
}
BENCHMARK(BM_EvaluateLarge28MbFakeHost)
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The one copy of the payload: escaping the script into its message piece.
void BM_Escape28Mb(benchmark::State& state) {
    const std::string expression = large_expression();
    for (auto _ : state) benchmark::DoNotOptimize(core::json::write_string(expression));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expression.size()));
}
BENCHMARK(BM_Escape28Mb)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    int status = 0;
    {
        t::Chromium chromium;
        t::FakeDevTools fake;
        chromium_page = chromium.first_page();
        auto real = core::block_on(core::connect_cdp_session(chromium_page, 10000));
        auto faked = core::block_on(core::connect_cdp_session(fake.page_target(), 10000));
        if (!real || !faked) {
            std::fprintf(stderr, "connect failed: %s\n",
                         (!real ? real.error() : faked.error()).c_str());
            status = 1;
        } else {
            chromium_session = *real;
            fake_session = *faked;
            benchmark::RunSpecifiedBenchmarks();
            core::block_on(core::close_cdp_session(*chromium_session));
            core::block_on(core::close_cdp_session(*fake_session));
        }
        chromium_session.reset();
        fake_session.reset();
    }
    benchmark::Shutdown();
    core::stop_runtime();
    return status;
}
