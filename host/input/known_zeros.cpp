#include "host/input/known_zeros.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

known_zeros::known_zeros(std::vector<disk_stretch> stretches) : stretches_(std::move(stretches)) {}

disk_stretch known_zeros::next_whole_units(uint64_t position, uint32_t unit) const {
  // The first stretch that ends after position.
  auto it =
      std::upper_bound(stretches_.begin(), stretches_.end(), position,
                       [](uint64_t at, const disk_stretch& stretch) { return at < stretch.to; });
  for (; it != stretches_.end(); ++it) {
    // Rounded inwards to unit boundaries; the start is rounded up only when
    // a whole unit follows, so that it cannot wrap.
    uint64_t from = it->from - it->from % unit;
    if (from < it->from) {
      if (it->to - from <= unit) continue;
      from += unit;
    }
    from = std::max(position, from);
    const uint64_t to = it->to / unit * unit;
    if (from < to) return {from, to};
  }
  return {UINT64_MAX, UINT64_MAX};
}

disk_stretch known_zeros::next_whole_units(uint64_t position, uint32_t unit, uint64_t limit) const {
  const disk_stretch found = next_whole_units(position, unit);
  return found.from < limit ? found : disk_stretch{UINT64_MAX, UINT64_MAX};
}

uint64_t known_zeros::bytes_within(uint64_t from, uint64_t to) const {
  uint64_t bytes = 0;
  for (const disk_stretch& stretch : stretches_) {
    const uint64_t first = std::max(stretch.from, from);
    const uint64_t end = std::min(stretch.to, to);
    if (first < end) bytes += end - first;
  }
  return bytes;
}

known_zeros unwritten_blocks(const allocation_map& map) {
  std::vector<disk_stretch> stretches;
  for (const disk_run& run : map.runs())
    if (reads_as_zeros(run.state)) stretches.push_back({run.start, run.start + run.length});
  return known_zeros(std::move(stretches));
}

known_zeros unwritten_blocks(const read_only_file& file, const image_examination& examined) {
  try {
    return unwritten_blocks(allocation_map(file, examined));
  } catch (const std::runtime_error&) {
    // A table that cannot be read is the module's to read.
    return known_zeros();
  }
}

known_zeros unwritten_blocks_of(const input_file* input) {
  return input ? unwritten_blocks(*input->file, examine_input(*input)) : known_zeros();
}

namespace {

// Runs whose file bytes follow each other with at most this many bytes
// between (a dynamic image's sector bitmaps) are looked up as one stretch of
// the file.
const uint64_t kLookupGap = uint64_t(1) << 20;
// A stretch of the file looked up at once spans at most this many bytes, so
// that the holes held at a time stay few however many the file has.
const uint64_t kLookupWindow = uint64_t(256) << 20;

// Appends stretches in order, joining those that touch.
void append_joined(std::vector<disk_stretch>& stretches, uint64_t from, uint64_t to) {
  if (from >= to) return;
  if (!stretches.empty() && stretches.back().to >= from)
    stretches.back().to = std::max(stretches.back().to, to);
  else
    stretches.push_back({from, to});
}

// Runs of the disk that lie in the file one after another, and the holes of
// the file under them, found by one lookup of the file's bytes they span.
// Zeros the table tells of between them (the blocks never written between
// written ones) wait for them, so that the stretches stay in order.
class hole_lookup {
 public:
  hole_lookup(const read_only_file* file, std::vector<disk_stretch>& stretches)
      : file_(file), asking_(file != nullptr), stretches_(stretches) {}

  // run lies in the file, on the disk after the last one added.
  void add(const disk_run& run) {
    if (!asking_) return;
    if (!group_.empty()) {
      const uint64_t last_end = group_.back().file_offset + group_.back().length;
      if (run.file_offset < last_end || run.file_offset - last_end > kLookupGap ||
          run.file_offset + run.length - group_.front().file_offset > kLookupWindow)
        finish();
    }
    group_.push_back(run);
  }

  // Zeros of the disk after the last run added.
  void add_zeros(uint64_t from, uint64_t to) {
    if (group_.empty())
      append_joined(stretches_, from, to);
    else
      waiting_.push_back({from, to});
  }

  // Looks the holes under the runs held up, and appends them with the zeros
  // that wait.
  void finish() {
    if (group_.empty()) return;
    const uint64_t file_from = group_.front().file_offset;
    const uint64_t file_to = group_.back().file_offset + group_.back().length;
    holes_.clear();
    if (asking_) asked_ = true;
    if (asking_ && !file_->find_holes(file_from, file_to, holes_)) {
      // A file system that cannot tell once will not tell later.
      asking_ = false;
    }
    // Runs and holes are both in the file's order, which is the disk's.
    size_t hole = 0;
    size_t zeros = 0;
    for (const disk_run& run : group_) {
      for (; zeros < waiting_.size() && waiting_[zeros].from < run.start; ++zeros)
        append_joined(stretches_, waiting_[zeros].from, waiting_[zeros].to);
      const uint64_t run_end = run.file_offset + run.length;
      for (; hole < holes_.size() && holes_[hole].from < run_end; ++hole) {
        const uint64_t from = std::max(holes_[hole].from, run.file_offset);
        const uint64_t to = std::min(holes_[hole].to, run_end);
        if (from < to)
          append_joined(stretches_, run.start + (from - run.file_offset),
                        run.start + (to - run.file_offset));
        // A hole that reaches past the run may lie under the next one too.
        if (holes_[hole].to > run_end) break;
      }
    }
    for (; zeros < waiting_.size(); ++zeros)
      append_joined(stretches_, waiting_[zeros].from, waiting_[zeros].to);
    group_.clear();
    waiting_.clear();
  }

  // Whether the file was asked for holes at all.
  bool asked() const { return asked_; }

 private:
  const read_only_file* file_;
  bool asking_;
  bool asked_ = false;
  std::vector<disk_stretch>& stretches_;
  std::vector<disk_run> group_;
  std::vector<disk_stretch> waiting_;
  std::vector<file_hole> holes_;
};

// asked_file, where given, says whether the file was asked for holes.
std::vector<disk_stretch> stretches_within(const allocation_map& map, const read_only_file* file,
                                           uint64_t from, uint64_t to, bool* asked_file = nullptr) {
  std::vector<disk_stretch> stretches;
  hole_lookup holes(file, stretches);
  const std::vector<disk_run>& runs = map.runs();
  const disk_run* first = map.run_at(from);
  for (const disk_run* run = first ? first : runs.data() + runs.size();
       run != runs.data() + runs.size() && run->start < to; ++run) {
    disk_run cut = *run;
    cut.start = std::max(run->start, from);
    cut.length = std::min(run->start + run->length, to) - cut.start;
    if (lies_in_file(run->state)) cut.file_offset += cut.start - run->start;
    // Odd runs add nothing: the module reads them.
    if (reads_as_zeros(cut.state))
      holes.add_zeros(cut.start, cut.start + cut.length);
    else if (cut.state == run_state::allocated)
      holes.add(cut);
  }
  holes.finish();
  if (asked_file) *asked_file = holes.asked();
  return stretches;
}

}  // namespace

known_zeros zeros_within(const allocation_map& map, const read_only_file* file, uint64_t from,
                         uint64_t to) {
  bool asked_file = false;
  std::vector<disk_stretch> stretches = stretches_within(map, file, from, to, &asked_file);
  // Holes found in a file that changed may lie anywhere. Where none were
  // asked for (a range of unwritten blocks, or past the file's data) the
  // file's size is not looked at: a server looks up many such ranges.
  if (asked_file && !file->has_its_size()) stretches = stretches_within(map, nullptr, from, to);
  return known_zeros(std::move(stretches));
}
