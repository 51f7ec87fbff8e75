/*
 * Holds the table of fault points and answers questions about their names: which text belongs to
 * an id, whether a text names a point, and which listed names a misspelt text resembles. An id
 * serves as an index into the table, so the two orders have to agree. A text is compared with the
 * rows in turn, and rows marked indexed or sized also accept a numeric suffix, which the small
 * helpers check as text. Suggestions use an edit distance on the lower-cased text, whereas the
 * check itself is exact. The table is constant, so no order of calls matters.
 */
#include "platform/emulated/fault/fault_points.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <limits>

namespace rkemu {
namespace {

using P = FaultPoint;

// The position of a row must equal the value of its enumerator, since FaultPointName looks a name
// up by index. A new point therefore goes to the same place in both lists. The trailing true of
// the leak rows sets `sized`; the other rows leave it at its default of false.
const std::vector<FaultPointInfo> kFaultPoints = {
    {P::kMppCreate, "mpp.create", false, "mpp_create fails"},
    {P::kMppInit, "mpp.init", false, "mpp_init fails"},
    {P::kMppControl, "mpp.control", false, "any control command fails"},
    {P::kMppCfgInit, "mpp.cfg.init", false, "mpp_enc_cfg_init / mpp_dec_cfg_init fail"},
    {P::kMppEncCfg, "mpp.enc.cfg", false, "MPP_ENC_SET_CFG fails"},
    {P::kMppDecCfg, "mpp.dec.cfg", false, "MPP_DEC_SET_CFG fails"},
    {P::kMppGroupGet, "mpp.group.get", false, "mpp_buffer_group_get fails"},
    {P::kMppGroupLimit, "mpp.group.limit", false, "mpp_buffer_group_limit_config fails"},
    {P::kMppBufferGet, "mpp.buffer.get", false, "mpp_buffer_get fails"},
    {P::kMppBufferWrite, "mpp.buffer.write", false, "mpp_buffer_write fails"},
    {P::kMppFrameInit, "mpp.frame.init", false, "mpp_frame_init fails"},
    {P::kMppPacketInit, "mpp.packet.init", false, "mpp_packet_init(_with_buffer) fails"},
    {P::kMppEncPutFrame, "mpp.enc.put_frame", false, "encode_put_frame fails"},
    {P::kMppEncGetPacket, "mpp.enc.get_packet", false, "encode_get_packet fails"},
    {P::kMppEncNoPacket, "mpp.enc.no_packet", false, "encode_get_packet gives no packet"},
    {P::kMppEncPartition, "mpp.enc.partition", false, "the next frame comes out in partitions"},
    {P::kMppEncHeader, "mpp.enc.header", false, "MPP_ENC_GET_HDR_SYNC fails"},
    {P::kMppEncHang, "mpp.enc.hang", false,
     "an encoder context blocks for good in encode_put_frame (counted per context at mpp_init)"},
    {P::kMppEncLeak, "mpp.enc.leak", false,
     "encode_put_frame keeps <KiB> it wrote to until mpp_destroy", true},
    {P::kMppDecBufferFull, "mpp.dec.buffer_full", false, "decode_put_packet answers buffer full"},
    {P::kMppDecPutPacket, "mpp.dec.put_packet", false, "decode_put_packet fails"},
    {P::kMppDecTimeout, "mpp.dec.timeout", false, "decode_get_frame times out"},
    {P::kMppDecGetFrame, "mpp.dec.get_frame", false, "decode_get_frame fails"},
    {P::kMppDecDropFrame, "mpp.dec.drop_frame", false, "the next picture is lost"},
    {P::kMppDecErrinfo, "mpp.dec.errinfo", false, "the next frame has errinfo set"},
    {P::kMppDecDiscard, "mpp.dec.discard", false, "the next frame has discard set"},
    {P::kMppDecNoPts, "mpp.dec.no_pts", false, "the next frame has no time stamp"},
    {P::kMppDecNullBuffer, "mpp.dec.null_buffer", false, "the next frame has no buffer"},
    {P::kMppDecHang, "mpp.dec.hang", false,
     "a decoder context blocks for good in decode_get_frame (counted per context at mpp_init)"},
    {P::kMppDecLeak, "mpp.dec.leak", false,
     "decode_put_packet keeps <KiB> it wrote to until mpp_destroy", true},
    {P::kRknnInit, "rknn.init", false, "rknn_init fails"},
    {P::kRknnQuery, "rknn.query", false, "any rknn_query fails"},
    {P::kRknnQueryInOutNum, "rknn.query.in_out_num", false, "the count query fails"},
    {P::kRknnQueryInputAttr, "rknn.query.input_attr", true, "an input attribute query fails"},
    {P::kRknnQueryOutputAttr, "rknn.query.output_attr", true, "an output attribute query fails"},
    {P::kRknnQueryPerfRun, "rknn.query.perf_run", false, "the PERF_RUN query fails"},
    {P::kRknnPerfRunZero, "rknn.perf_run.zero", false, "the PERF_RUN query reports 0"},
    {P::kRknnQuerySdkVersion, "rknn.query.sdk_version", false, "the SDK_VERSION query fails"},
    {P::kRknnInputsSet, "rknn.inputs_set", false, "rknn_inputs_set fails"},
    {P::kRknnRun, "rknn.run", false, "rknn_run fails"},
    {P::kRknnRunStall, "rknn.run.stall", false, "rknn_run takes 100 ms longer"},
    {P::kRknnRunHang, "rknn.run.hang", false,
     "a context blocks for good in rknn_run (counted per context at rknn_init and "
     "rknn_dup_context)"},
    {P::kRknnRunLeak, "rknn.run.leak", false, "rknn_run keeps <KiB> it wrote to until rknn_destroy",
     true},
    {P::kRknnOutputsGet, "rknn.outputs_get", false, "rknn_outputs_get fails"},
    {P::kRknnOutputsRelease, "rknn.outputs_release", false, "rknn_outputs_release fails"},
    {P::kRknnDestroy, "rknn.destroy", false, "rknn_destroy fails"},
    {P::kRknnSetCoreMask, "rknn.set_core_mask", false, "rknn_set_core_mask fails"},
    {P::kRknnDupContext, "rknn.dup_context", false, "rknn_dup_context fails"},
    {P::kRgaImportFd, "rga.import_fd", false, "importbuffer_fd fails"},
    {P::kRgaImportVa, "rga.import_va", false, "importbuffer_virtualaddr fails"},
    {P::kRgaRelease, "rga.release", false, "releasebuffer_handle fails"},
    {P::kRgaWrap, "rga.wrap", false, "wrapbuffer_handle gives handle 0"},
    {P::kRgaImcheck, "rga.imcheck", false, "imcheck_t fails"},
    {P::kRgaImprocess, "rga.improcess", false, "improcess fails"},
};

std::string Lowered(const std::string& text) {
  std::string lowered = text;
  // std::tolower is undefined for negative values other than EOF, so a char that may be signed
  // goes through unsigned char first.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

// Levenshtein distance (insert, delete or replace one character), kept in a single row instead of
// a full matrix. After round i, row[j] is the cost of turning the first i characters of `a` into
// the first j of `b`. "rknn.rum" against "rknn.run" gives 1.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  // Turning an empty prefix into j characters takes j insertions.
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // `diagonal` saves the previous round's value for j - 1, which the assignment to row[j - 1]
    // has already overwritten by the time it is needed.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The test for empty text is needed because std::all_of is true for an empty range.
bool AllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The index is matched as text against std::to_string of the call's
// unsigned index, so only that spelling can ever fire: no leading zero, and
// no number beyond the largest unsigned. A size is held to the same form.
bool IsCallIndex(const std::string& text) {
  if (!AllDigits(text) || (text.size() > 1 && text[0] == '0')) return false;
  const std::string largest = std::to_string(std::numeric_limits<unsigned>::max());
  // With equal lengths and no leading zero, text order is the same as numeric order, so no
  // conversion that might overflow is needed. With a 32-bit unsigned, "4294967295" passes and
  // "4294967296" does not.
  return text.size() < largest.size() || (text.size() == largest.size() && text <= largest);
}

// True for "rknn.query.input_attr.2" with the listed name "rknn.query.input_attr". The length test
// comes first: it guarantees at least one character after the dot and keeps name[listed.size()]
// within the text.
bool IsIndexOf(const std::string& name, const std::string& listed) {
  return name.size() > listed.size() + 1 && name.compare(0, listed.size(), listed) == 0 &&
         name[listed.size()] == '.' && IsCallIndex(name.substr(listed.size() + 1));
}

// No size is no effect: a point that could do nothing is refused.
bool IsSizeOf(const std::string& name, const std::string& listed) {
  // "mpp.enc.leak.64" passes and "mpp.enc.leak.0" does not. Forms such as "00" have already been
  // refused as an index.
  return IsIndexOf(name, listed) && name.substr(listed.size() + 1) != "0";
}

}  // namespace

const std::vector<FaultPointInfo>& AllFaultPoints() { return kFaultPoints; }

const char* FaultPointName(FaultPoint point) {
  // There is no search and no range check, so `point` must be one of the listed enumerators.
  return kFaultPoints[static_cast<size_t>(point)].name;
}

bool IsKnownFaultPoint(const std::string& name) {
  for (const FaultPointInfo& info : kFaultPoints) {
    // The bare name counts unless the point is sized: "rknn.query.input_attr" is known with or
    // without an index, but "mpp.enc.leak" needs its size.
    if (name == info.name && !info.sized) return true;
    if (info.indexed && IsIndexOf(name, info.name)) return true;
    if (info.sized && IsSizeOf(name, info.name)) return true;
  }
  return false;
}

std::vector<std::string> ClosestFaultPoints(const std::string& name) {
  // A likely typo changes a few characters; beyond that a suggestion misleads.
  const std::string wanted = Lowered(name);
  const size_t limit = std::max<size_t>(2, wanted.size() / 3);
  size_t best = limit + 1;
  std::vector<std::string> closest;
  for (const FaultPointInfo& info : kFaultPoints) {
    const size_t distance = EditDistance(wanted, info.name);
    if (distance > best) continue;
    // A strictly nearer name throws out those collected so far, while an equally near one joins
    // them. The result thus holds names of one and the same distance, in table order.
    if (distance < best) closest.clear();
    best = distance;
    // A sized point is suggested together with its suffix, because IsKnownFaultPoint would refuse
    // the bare name. Someone who wrote just "mpp.enc.leak" is at distance 0 and gets
    // "mpp.enc.leak.<KiB>".
    closest.push_back(info.sized ? std::string(info.name) + ".<KiB>" : info.name);
  }
  return closest;
}

}  // namespace rkemu
