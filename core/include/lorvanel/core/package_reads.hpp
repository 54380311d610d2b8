#pragma once
// Runs of package reads that share their memory.

namespace lorvanel::core {

/// While one lives, a large package read on this thread and then released gives its memory
/// to the next large read on this thread instead of back to the system, so that a run of
/// reads (the library listing reads every package once, whole) faults fresh memory in for
/// its first large package only; fresh memory costs more than the copy into it. At most one
/// such buffer is kept, and only until the run ends: keep it around a run of reads, never
/// around work that holds a package while it builds more from it (the apply payload).
class PackageReadRun {
  public:
    PackageReadRun();
    ~PackageReadRun();
    PackageReadRun(const PackageReadRun&) = delete;
    PackageReadRun& operator=(const PackageReadRun&) = delete;

  private:
    bool outermost_ = false;
};

}  // namespace lorvanel::core
