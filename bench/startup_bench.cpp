// Start-up and idle cost of the `lorvanel` executable on a private X server: the time from
// starting the process to the first painted page (the window on screen no longer a single
// colour), and the CPU that the app and its web processes use over 30 s of idling with the
// monitor running. Goals: first paint under 1 s, idle under 1 % of one core.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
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

void BM_StartupAndIdle(benchmark::State& state) {
    const auto& xvfb = lorvanel::shell::testing::shared_xvfb();
    for (auto _ : state) {
        lorvanel::app::testing::TempHome home;
        std::vector<std::string> env{
            "HOME=" + home.path().string(),   "PATH=/usr/bin:/bin",
            "DISPLAY=" + xvfb.display(),      "NO_AT_BRIDGE=1",
            "https_proxy=http://127.0.0.1:9", "HTTPS_PROXY=http://127.0.0.1:9"};
        Display* display = XOpenDisplay(xvfb.display().c_str());
        std::size_t blank = colours_on_screen(display);
        auto started = Clock::now();
        const pid_t pid = lorvanel::testing::spawn_process(
            {LORVANEL_EXECUTABLE}, {.output = {}, .own_group = false, .environment = env});

        // The page has painted once the screen holds its text and pictures, not only the
        // window's background. Each look copies the whole area out of the X server, which
        // also draws the window: a short pause between looks keeps the watcher from
        // slowing down what it watches (at the cost of up to 5 ms of resolution).
        std::optional<Clock::time_point> painted;
        while (Clock::now() - started < std::chrono::seconds(60)) {
            if (colours_on_screen(display) > std::max<std::size_t>(blank, 1) + 8) {
                painted = Clock::now();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!painted) {
            state.SkipWithError("the window never painted");
        } else {
            double first_paint_ms =
                std::chrono::duration<double, std::milli>(*painted - started).count();
            // Idle: let start-up settle, then measure 30 s.
            std::this_thread::sleep_for(std::chrono::seconds(3));
            long before = cpu_ticks_of_tree(pid);
            auto idle_start = Clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(30));
            long after = cpu_ticks_of_tree(pid);
            double seconds = std::chrono::duration<double>(Clock::now() - idle_start).count();
            double idle_pct =
                100.0 * (after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
            state.SetIterationTime(first_paint_ms / 1000.0);
            state.counters["first_paint_ms"] = first_paint_ms;
            state.counters["idle_cpu_pct_of_core"] = idle_pct;
        }
        XCloseDisplay(display);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}
// One start per repetition, so that every start's figures are reported (a counter set in
// a loop of several iterations would only keep the last one) beside their mean, median
// and spread.
BENCHMARK(BM_StartupAndIdle)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
