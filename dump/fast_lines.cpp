// The fast lines: whole lines proven clean taken block by block through
// the processor kernels, straight to their record text, and the layouts
// learnt that let the kernels take many lines at once.
#include <algorithm>
#include <cstring>

#include "dump/line_reader.h"
#include "dump/line_reader_parts.h"
#include "dump/text_column.h"

namespace tarvex {

static_assert(kQuickLine <= BlockReader::kCarried, "a line the fast path takes must fit before a block");

std::size_t LineReader::ReadRecords(char* out, std::size_t room) {
  notes_.clear();
  firstNoted_ = number_ + 1;
  if (!clean_ || blocks_.error() != 0) return 0;
  std::size_t written = 0;
  while (room - written > kFastTextSize) {
    // No line the fast path takes is longer than the quick column search
    // looks: with less left of the block, more is read after it first, so
    // that the block's end cuts no such line in two.
    if (blocks_.Left() < kQuickLine) blocks_.TopUp();
    if (blocks_.Left() == 0) break;
    if (columnShape_.length != 0) {
      if (const std::size_t taken = ReadShapedColumn(blocks_.Unread(), blocks_.Left(), out, room, written)) {
        blocks_.Take(taken);
        ++number_;
        continue;
      }
    } else if (shape_.length != 0) {
      detail::RecordCursor cursor{out, room, written};
      const char* p = blocks_.Unread();
      blocks_.Take(shaped_(shape_, p, blocks_.Left(), cursor));
      if (options_.notes && cursor.lines != 0) NoteShaped(p, cursor.lines, cursor.first);
      number_ += cursor.lines;
      written = cursor.written;
      widest_ = std::max(widest_, cursor.widest);
      if (cursor.lines != 0) continue;
    }
    const char* p = blocks_.Unread();
    const std::size_t taken = ReadClean(p, blocks_.Left(), batch_, out + written);
    // A wrong checksum is reported line by line: Next reads it again; so
    // is, in check mode, a line that may have lost a digit.
    if (taken == 0 || batch_.fate != LineFate::kRecord || (options_.notes && MayHaveLostDigit(batch_, options_.checksumMode))) break;
    // A line as long as the one before it may well start a run of lines of
    // its shape. Where lines differ, learning is tried once in many lines.
    if (options_.textColumn) {
      // The part before a column is learnt; the column is read anew.
      if (shaped_ && column_.verdict == QuickColumn::kFound &&
          (columnShape_.length == 0 || number_ - learnt_ >= 32)) {
        if (detail::LearnLineShape(scratch_.data(), column_.end + 1, columnShape_, options_.words)) {
          learnt_ = number_;
          columnAt_ = column_;
          columnShapeWords_ = -1;
          if (options_.notes) columnSpans_ = FindWordSpans({scratch_.data(), column_.end});
        }
      }
    } else if (shaped_ && taken == likely_ && !options_.checksumMode &&
               (shape_.length == 0 || number_ - learnt_ >= 32)) {
      if (detail::LearnLineShape(p, taken, shape_, options_.words)) {
        learnt_ = number_;
        shapeWords_ = -1;
        if (options_.notes) shapeGuard_ = FindColumnGuard({p, ContentEnd(p, taken - 1, 0)}, false, guard_);
      }
    }
    if (options_.notes) {
      const bool found = options_.textColumn && column_.verdict == QuickColumn::kFound;
      const std::string_view data = RecordDataText(batch_.record);
      const std::size_t bytes = data.size() / 2;
      // On most lines the first byte rules a column out at once; on lines
      // of long tokens, the room left after them.
      ColumnHints columns;
      const std::string_view content(p, ContentEnd(p, taken - 1, 0));
      std::size_t numbers = content.size();
      if ((found || options_.checksumMode || bytes == 0 || !FirstByteRulesOutColumn(HexPairValue(data.data()))) &&
          (found || HasRoomForColumn(content, bytes))) {
        columns = ColumnsOf(content, found, column_.wordTokens, column_.end, numbers, data);
      }
      if (WordsWanted() && !FirstNumberRulesOutWords(p)) {
        NoteWords(content.substr(0, numbers), columns.asWritten || columns.asWords);
      }
      Note(batch_.address, static_cast<std::uint32_t>(bytes), columns);
    }
    likely_ = taken;
    blocks_.Take(taken);
    ++number_;
    widest_ = std::max(widest_, batch_.record[1] - '0');
    written += batch_.record.size();
    out[written++] = kRecordEnd;
  }
  return written;
}

std::size_t LineReader::ReadShapedColumn(const char* p, std::size_t available, char* out, std::size_t room,
                                         std::size_t& written) {
  const std::size_t end = columnAt_.end;
  if (available <= end + 1 || !IsBlank(p[end])) return 0;
  const void* newline = std::memchr(p + end, kLineFeed, std::min(available, scratch_.size()) - end);
  if (!newline) return 0;
  const auto lineEnd = static_cast<std::size_t>(static_cast<const char*>(newline) - p);
  const std::size_t content = ContentEnd(p, lineEnd, end);
  // The token before must still be too far from the end for a column.
  if (content <= end || (columnAt_.previousShown != 0 && content - columnAt_.previousShown <= columnAt_.previousBytes + 2)) {
    return 0;
  }
  std::memcpy(scratch_.data(), p, end);
  scratch_[end] = kLineFeed;
  // The shaped readers read whole vectors past a line: no clean line
  // starts with what follows it here.
  scratch_[end + 1] = '#';
  detail::RecordCursor cursor{out, room, written};
  shaped_(columnShape_, scratch_.data(), end + 1 + detail::LineShape::kMaxLength, cursor);
  if (cursor.lines != 1) return 0;
  const std::string_view record(out + written, cursor.written - written - 1);
  if (!RestShowsBytes({p + end, content - end}, RecordDataText(record))) return 0;
  // Check mode says where a column may be data: the general reading knows.
  if (options_.notes && ColumnMayBeData({p + end, content - end})) return 0;
  if (options_.notes) {
    std::size_t numbers = content;
    const ColumnHints columns =
        ColumnsOf({p, content}, true, columnAt_.wordTokens, end, numbers, RecordDataText(record), &columnSpans_);
    // The part before the column is laid out alike in every such line.
    NoteWords({p, numbers}, true, numbers == end ? &columnShapeWords_ : nullptr);
    Note(cursor.first, static_cast<std::uint32_t>(columnShape_.bytes), columns);
  }
  widest_ = std::max(widest_, cursor.widest);
  written = cursor.written;
  return lineEnd + 1;
}

std::size_t LineReader::ReadClean(const char* p, std::size_t available, detail::CleanRecord& made, char* text) {
  if (!options_.textColumn && !options_.words) {
    return clean_(p, available, options_.checksumMode, made, text, likely_);
  }
  // The line as -a and -w leave it, in scratch_: the part before a column
  // it may have, or the whole line, its words turned.
  std::size_t length = 0;  // of what is read
  std::size_t taken = 0;   // of the line
  std::string_view rest;   // what may be its column
  std::size_t bytes = 0;   // that it would show
  if (options_.textColumn) {
    const QuickColumn quick = FindTextColumnQuickly(p, available);
    column_ = quick;
    if (quick.verdict == QuickColumn::kUndecided) return 0;
    taken = quick.line;
    length = quick.verdict == QuickColumn::kFound ? quick.end : quick.line;
    rest = quick.rest;
    bytes = quick.bytes;
  } else {
    const void* newline = std::memchr(p, kLineFeed, std::min(available, scratch_.size()));
    if (!newline) return 0;
    taken = length = static_cast<std::size_t>(static_cast<const char*>(newline) - p) + 1;
  }
  if (length + 1 > scratch_.size()) return 0;
  std::memcpy(scratch_.data(), p, length);
  if (!rest.empty()) scratch_[length++] = kLineFeed;
  if (options_.words) ReadWords(scratch_.data(), length);
  if (clean_(scratch_.data(), length, options_.checksumMode, made, text, length) != length) return 0;
  // Only a column that shows every byte read is taken here.
  if (rest.empty()) return taken;
  if (made.fate != LineFate::kRecord) return 0;
  const std::string_view data = RecordDataText(made.record);
  if (data.size() != 2 * bytes || !RestShowsBytes(rest, data)) return 0;
  // Check mode says where a column may be data: the general reading knows.
  return options_.notes && ColumnMayBeData(rest) ? 0 : taken;
}

}  // namespace tarvex
