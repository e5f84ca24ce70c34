/*
 * Parses a comma-separated filter text and tests frames against the result. Identifier filters
 * compare a word that joins the identifier with its format and remote flags, so a mask can select
 * on those too; error frames are tested separately, by class bits. The first bad item ends parsing
 * with the reason in `error`, and no filter is returned.
 */
#include "frame_filter.h"

#include <algorithm>

#include "hex.h"

namespace can {

std::uint32_t idWord(const CanFrame& frame) {
  return frame.id | (frame.extended ? kIdWordExtended : 0) | (frame.remote ? kIdWordRemote : 0);
}

std::optional<FrameFilter> FrameFilter::parse(std::string_view text, std::string& error) {
  FrameFilter filter;
  filter.errorClasses_ = 0;
  const auto refuse = [&](std::string_view item, const std::string& why) {
    error = "filter '" + std::string(item) + "': " + why;
    return std::nullopt;
  };
  for (std::size_t begin = 0;;) {
    // Without a further comma find() gives npos, which min() turns into the end of the text; a
    // trailing comma leaves an empty last item, which is refused.
    const std::size_t comma = std::min(text.find(',', begin), text.size());
    const std::string_view item = text.substr(begin, comma - begin);
    if (item.empty()) return refuse(item, "empty; filters are ID:MASK, ID~MASK, #ERRMASK or j, comma-separated");
    if (item == "j" || item == "J") {
      filter.joined_ = true;
    } else if (item.starts_with('#')) {
      const auto classes = ce::hexNumber(item.substr(1));
      if (!classes) return refuse(item, "#ERRMASK takes 1 to 8 hex digits");
      filter.errorClasses_ = *classes & kExtendedIdMask;
    } else {
      const std::size_t split = item.find_first_of(":~");
      if (split == std::string_view::npos) return refuse(item, "not ID:MASK, ID~MASK, #ERRMASK or j");
      const std::string_view id = item.substr(0, split);
      const auto number = ce::hexNumber(id);
      const auto mask = ce::hexNumber(item.substr(split + 1));
      if (!number || !mask) return refuse(item, "ID and MASK take 1 to 8 hex digits each");
      // The error flag is never matched: error frames answer to #ERRMASK alone.
      filter.filters_.push_back(
          {id.size() == 8 ? *number | kIdWordExtended : *number, *mask & ~kIdWordError, item[split] == '~'});
    }
    if (comma == text.size()) return filter;
    begin = comma + 1;
  }
}

bool FrameFilter::passes(const CanFrame& frame) const {
  // This also covers a text such as "#4", which holds no identifier filter.
  if (filters_.empty()) return true;
  const std::uint32_t word = idWord(frame);
  const auto match = [word](const IdFilter& f) { return ((word & f.mask) == (f.id & f.mask)) != f.inverted; };
  // With 100~7FF,200~7FF, identifier 0x100 passes thanks to the second filter; adding j makes both
  // filters apply and rejects it.
  return joined_ ? std::all_of(filters_.begin(), filters_.end(), match)
                 : std::any_of(filters_.begin(), filters_.end(), match);
}

bool FrameFilter::passesErrorFrame(std::uint32_t word) const {
  return (word & errorClasses_ & kExtendedIdMask) != 0;
}

}  // namespace can
