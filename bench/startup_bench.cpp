// Start-up and idle cost of the `lorvanel` executable on a private X server: the time from
// starting the process to the first painted page (the window on screen no longer a single
// colour), against the same for a plain WebKitGTK 6 window with a tiny page in the same
// run, and the CPU that the app and its web processes use over 30 s of idling with the
// monitor running. Goals: first paint within 1.2 times the plain window's, idle under 1 %
// of one core.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/environment.hpp"
#include "support/xvfb.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Distinct colours in the 1180 × 760 area where the window sits (no window manager, so at
// the top-left corner), leaving out the window buttons' corner; capped.
std::size_t colours_on_screen(Display* display) {
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), 0, 0, 1180, 760, AllPlanes, ZPixmap);
    if (!image) return 0;
    std::set<unsigned long> colours;
    for (int y = 0; y < 760 && colours.size() < 64; y += 3) {
        for (int x = y < 80 ? 200 : 0; x < 1180 && colours.size() < 64; x += 3)
            colours.insert(XGetPixel(image, x, y));
    }
    XDestroyImage(image);
    return colours.size();
}

// User plus system CPU time, in clock ticks, of `pid` and all its descendants.
long cpu_ticks_of_tree(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // pid, ppid
    std::vector<std::pair<pid_t, long>> ticks;
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(proc)) {
            pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            std::string field;
            std::vector<std::string> fields;
            while (rest >> field) fields.push_back(field);
            if (fields.size() < 13) continue;
            parents.emplace_back(pid, static_cast<pid_t>(std::stol(fields[1])));
            ticks.emplace_back(pid, std::stol(fields[11]) + std::stol(fields[12]));
        }
        ::closedir(proc);
    }
    std::set<pid_t> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (auto [pid, ppid] : parents) {
            if (tree.contains(ppid) && tree.insert(pid).second) grew = true;
        }
    }
    long total = 0;
    for (auto [pid, t] : ticks) {
        if (tree.contains(pid)) total += t;
    }
    return total;
}

struct Started {
    pid_t pid = -1;
    std::optional<double> first_paint_ms;
};

// Starts `program` in a fresh HOME on the private X server and waits until its window has
// painted its page: the screen holds the page's text and pictures, not only the window's
// background. Each look copies the whole area out of the X server, which also draws the
// window: a short pause between looks keeps the watcher from slowing down what it watches
// (at the cost of up to 5 ms of resolution).
Started start_and_wait_for_paint(const std::string& program, const std::filesystem::path& home,
                                 Display* display) {
    const auto& xvfb = lorvanel::shell::testing::shared_xvfb();
    std::vector<std::string> env{
        "HOME=" + home.string(),          "PATH=/usr/bin:/bin",
        "DISPLAY=" + xvfb.display(),      "NO_AT_BRIDGE=1",
        "https_proxy=http://127.0.0.1:9", "HTTPS_PROXY=http://127.0.0.1:9"};
    // A folder is a front end's build output, which the tree's build of the app serves
    // instead of the one built into it.
    std::string executable = program;
    if (std::filesystem::is_directory(program)) {
        env.push_back("LORVANEL_UI_DIR=" + program);
        executable = LORVANEL_EXECUTABLE;
    }
    std::size_t blank = colours_on_screen(display);
    Started started;
    const auto at = Clock::now();
    started.pid = lorvanel::testing::spawn_process(
        {executable}, {.output = {}, .own_group = false, .environment = env});
    while (Clock::now() - at < std::chrono::seconds(60)) {
        if (colours_on_screen(display) > std::max<std::size_t>(blank, 1) + 8) {
            started.first_paint_ms =
                std::chrono::duration<double, std::milli>(Clock::now() - at).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return started;
}

// Each repetition starts the floor (a plain WebKitGTK 6 window with a tiny page, see
// bench/floor/plain_webkit_window.cpp) and the app, one after the other, in turns of order,
// so that both meet the same machine; the screen is empty again before each start.
// Counters: first_paint_ms, floor_first_paint_ms, vs_floor (the first over the second; goal
// 1.2 or less) and the app's idle_cpu_pct_of_core.
void BM_StartupAndIdle(benchmark::State& state) {
    static int repetition = 0;
    const bool floor_first = repetition++ % 2 == 0;
    Display* display = XOpenDisplay(lorvanel::shell::testing::shared_xvfb().display().c_str());
    for (auto _ : state) {
        std::optional<double> floor_ms;
        auto floor = [&] {
            lorvanel::app::testing::TempHome home;
            auto started = start_and_wait_for_paint(LORVANEL_STARTUP_FLOOR, home.path(), display);
            lorvanel::testing::end_process(started.pid);
            floor_ms = started.first_paint_ms;
        };
        if (floor_first) floor();

        lorvanel::app::testing::TempHome home;
        auto ours = start_and_wait_for_paint(LORVANEL_EXECUTABLE, home.path(), display);
        if (!ours.first_paint_ms) {
            lorvanel::testing::end_process(ours.pid);
            state.SkipWithError("the window never painted");
            break;
        }
        // Idle: let start-up settle, then measure 30 s.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        long before = cpu_ticks_of_tree(ours.pid);
        auto idle_start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(30));
        long after = cpu_ticks_of_tree(ours.pid);
        double seconds = std::chrono::duration<double>(Clock::now() - idle_start).count();
        lorvanel::testing::end_process(ours.pid);

        if (!floor_first) floor();
        if (!floor_ms) {
            state.SkipWithError("the floor's window never painted");
            break;
        }
        state.SetIterationTime(*ours.first_paint_ms / 1000.0);
        state.counters["first_paint_ms"] = *ours.first_paint_ms;
        state.counters["floor_first_paint_ms"] = *floor_ms;
        state.counters["vs_floor"] = *ours.first_paint_ms / *floor_ms;
        state.counters["idle_cpu_pct_of_core"] =
            100.0 * (after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
    }
    XCloseDisplay(display);
}

// Builds of the app side by side: LORVANEL_STARTUP_VARIANTS names executables, or folders
// holding a front end's build output for the tree's build of the app to serve (separated by
// ':'), that each repetition starts after one another and after the floor, the order turning
// by one each time and every other round backwards, without the idle phase. Counters `floor_ms`,
// then `v<N>_ms` and `v<N>_vs_floor` in the order given, and from the second build on
// `v<N>_vs_v1`, against the first build of the same round. For trying one change to the page at a
// time against the unchanged build in the same run: differences of a few tens of milliseconds are
// within the spread of single starts on a loaded machine and need the medians of many.
void BM_StartupVariants(benchmark::State& state, std::vector<std::string> programs) {
    static int rotation = 0;
    programs.insert(programs.begin(), LORVANEL_STARTUP_FLOOR);
    Display* display = XOpenDisplay(lorvanel::shell::testing::shared_xvfb().display().c_str());
    for (auto _ : state) {
        std::vector<std::optional<double>> ms(programs.size());
        // Every other repetition runs the turn backwards, so that each build follows each
        // other one as often (a start just after the app's is slower than one after the
        // floor's).
        const bool backwards = (rotation / static_cast<int>(programs.size())) % 2 == 1;
        for (std::size_t k = 0; k < programs.size(); ++k) {
            const std::size_t step = backwards ? programs.size() - 1 - k : k;
            const std::size_t i = (step + static_cast<std::size_t>(rotation)) % programs.size();
            lorvanel::app::testing::TempHome home;
            auto started = start_and_wait_for_paint(programs[i], home.path(), display);
            lorvanel::testing::end_process(started.pid);
            ms[i] = started.first_paint_ms;
            // The web and network processes end after their parent: not into the next start.
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        ++rotation;
        if (!ms[0]) {
            state.SkipWithError("the floor's window never painted");
            break;
        }
        state.SetIterationTime(*ms[0] / 1000.0);
        state.counters["floor_ms"] = *ms[0];
        for (std::size_t i = 1; i < programs.size(); ++i) {
            if (!ms[i]) continue;
            state.counters["v" + std::to_string(i) + "_ms"] = *ms[i];
            state.counters["v" + std::to_string(i) + "_vs_floor"] = *ms[i] / *ms[0];
            // Against the first build of the same round, which met the same machine: the
            // median of these spreads far less than the quotient of two medians.
            if (i > 1 && ms[1])
                state.counters["v" + std::to_string(i) + "_vs_v1"] = *ms[i] / *ms[1];
        }
    }
    XCloseDisplay(display);
}

}  // namespace

int main(int argc, char** argv) {
    // One start of each per repetition, so that every start's figures are reported (a counter
    // set in a loop of several iterations would only keep the last one) beside their mean,
    // median and spread. A count given on the command line replaces the default: a count set
    // on the benchmark itself would win over the flag.
    bool repetitions_given = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).starts_with("--benchmark_repetitions"))
            repetitions_given = true;
    }
    auto* idle = benchmark::RegisterBenchmark("BM_StartupAndIdle", BM_StartupAndIdle)
                     ->Iterations(1)
                     ->UseManualTime()
                     ->Unit(benchmark::kMillisecond);
    if (!repetitions_given) idle->Repetitions(6);
    if (const char* list = std::getenv("LORVANEL_STARTUP_VARIANTS")) {
        std::vector<std::string> programs;
        std::stringstream in(list);
        for (std::string item; std::getline(in, item, ':');) {
            if (!item.empty()) programs.push_back(item);
        }
        auto* variants =
            benchmark::RegisterBenchmark("BM_StartupVariants", BM_StartupVariants, programs)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        if (!repetitions_given) variants->Repetitions(12);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
