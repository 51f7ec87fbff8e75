// Contexts, their operation table and the control commands.
#include <memory>

#include "platform/emulated/fault/fault_injection.h"
#include "platform/emulated/mpp/emulation_version.h"
#include "platform/emulated/mpp/internal/buffer_group.h"
#include "platform/emulated/mpp/internal/config_store.h"
#include "platform/emulated/mpp/internal/decoder_session.h"
#include "platform/emulated/mpp/internal/encoder_session.h"
#include "platform/emulated/mpp/mpp_context_api.h"

namespace rkemu::mpp {
namespace {

// Joins the C interface to the encoder and decoder sessions. A context is created empty, and
// mpp_init then gives it exactly one session, which decides which half of the operation table
// works. Calls through the table check the handle, find the session, unwrap the packet or frame
// and pass it on, together with the context's output timeout when fetching results. Control
// commands follow the same path, except for the timeout, which belongs to the context itself.
// Destroying the context destroys its session.
struct Context {
  const Magic magic = Magic::kContext;
  bool initialised = false;
  // Decoders return at once by default; the encoder wrapper asks to block.
  int output_timeout_ms = MPP_POLL_NON_BLOCK;
  std::unique_ptr<EncoderSession> encoder;
  std::unique_ptr<DecoderSession> decoder;
};

Context* AsContext(void* handle) {
  auto* context = static_cast<Context*>(handle);
  return context != nullptr && context->magic == Magic::kContext ? context : nullptr;
}

MPP_RET DecodePutPacket(MppCtx ctx, MppPacket packet) {
  Context* context = AsContext(ctx);
  if (context == nullptr) return MPP_ERR_NULL_PTR;
  // An initialised context without a decoder is an encoder, so the call is merely refused; before
  // mpp_init the answer is the init error instead.
  if (!context->decoder) return context->initialised ? MPP_NOK : MPP_ERR_INIT;
  Packet* object = AsPacket(packet);
  if (object == nullptr) return MPP_ERR_NULL_PTR;
  return context->decoder->PutPacket(object);
}

// The output is nulled before the session is consulted, so a caller without a result does not see
// an old frame.
MPP_RET DecodeGetFrame(MppCtx ctx, MppFrame* frame) {
  Context* context = AsContext(ctx);
  if (context == nullptr || frame == nullptr) return MPP_ERR_NULL_PTR;
  *frame = nullptr;
  if (!context->decoder) return context->initialised ? MPP_NOK : MPP_ERR_INIT;
  return context->decoder->GetFrame(context->output_timeout_ms, frame);
}

MPP_RET EncodePutFrame(MppCtx ctx, MppFrame frame) {
  Context* context = AsContext(ctx);
  if (context == nullptr) return MPP_ERR_NULL_PTR;
  if (!context->encoder) return context->initialised ? MPP_NOK : MPP_ERR_INIT;
  Frame* object = AsFrame(frame);
  if (object == nullptr) return MPP_ERR_NULL_PTR;
  return context->encoder->PutFrame(object);
}

// Blocks or returns at once according to the context's timeout, which starts as non-blocking and
// is changed by MPP_SET_OUTPUT_TIMEOUT.
MPP_RET EncodeGetPacket(MppCtx ctx, MppPacket* packet) {
  Context* context = AsContext(ctx);
  if (context == nullptr || packet == nullptr) return MPP_ERR_NULL_PTR;
  *packet = nullptr;
  if (!context->encoder) return context->initialised ? MPP_NOK : MPP_ERR_INIT;
  return context->encoder->GetPacket(context->output_timeout_ms, packet);
}

// Succeeds on a context that has no session yet, where there is nothing to reset.
MPP_RET Reset(MppCtx ctx) {
  Context* context = AsContext(ctx);
  if (context == nullptr) return MPP_ERR_NULL_PTR;
  if (context->encoder) context->encoder->Reset();
  if (context->decoder) context->decoder->Reset();
  return MPP_OK;
}

MPP_RET ControlTimeout(Context* context, MppParam param) {
  if (param == nullptr) return MPP_ERR_NULL_PTR;
  const RK_S32 timeout = *static_cast<RK_S32*>(param);
  // MPP_POLL_BLOCK is the lowest value accepted; a refused value leaves the earlier timeout in
  // force.
  if (timeout < MPP_POLL_BLOCK) return MPP_ERR_VALUE;
  context->output_timeout_ms = timeout;
  return MPP_OK;
}

// The meaning of param depends on the command: a decoder configuration, a buffer group, or nothing
// for the info change command. Encoder commands end in the default case.
MPP_RET ControlDecoder(DecoderSession& decoder, MpiCmd cmd, MppParam param) {
  switch (cmd) {
    case MPP_DEC_GET_CFG: {
      ConfigStore* cfg = AsDecCfg(param);
      return cfg != nullptr ? decoder.GetConfig(cfg) : MPP_ERR_NULL_PTR;
    }
    case MPP_DEC_SET_CFG: {
      ConfigStore* cfg = AsDecCfg(param);
      if (cfg == nullptr) return MPP_ERR_NULL_PTR;
      if (rkemu::ShouldFail(rkemu::FaultPoint::kMppDecCfg)) return MPP_NOK;
      return decoder.SetConfig(*cfg);
    }
    case MPP_DEC_SET_EXT_BUF_GROUP: {
      GroupHandle* group = AsGroup(param);
      // Passes the shared state rather than the handle, so a holder of that state is not left
      // dangling when the group handle is put.
      return group != nullptr ? decoder.SetExternalGroup(group->state) : MPP_ERR_NULL_PTR;
    }
    case MPP_DEC_SET_INFO_CHANGE_READY:
      return decoder.InfoChangeReady();
    default:
      return MPP_NOK;
  }
}

// Here param is an encoder configuration, a pointer to an RK_S32 header mode, or a packet created
// by the caller for the headers to go into.
MPP_RET ControlEncoder(EncoderSession& encoder, MpiCmd cmd, MppParam param) {
  switch (cmd) {
    case MPP_ENC_SET_CFG: {
      ConfigStore* cfg = AsEncCfg(param);
      if (cfg == nullptr) return MPP_ERR_NULL_PTR;
      if (rkemu::ShouldFail(rkemu::FaultPoint::kMppEncCfg)) return MPP_NOK;
      return encoder.SetConfig(*cfg);
    }
    case MPP_ENC_SET_HEADER_MODE:
      if (param == nullptr) return MPP_ERR_NULL_PTR;
      return encoder.SetHeaderMode(*static_cast<RK_S32*>(param));
    case MPP_ENC_GET_HDR_SYNC: {
      Packet* packet = AsPacket(param);
      if (packet == nullptr) return MPP_ERR_NULL_PTR;
      if (rkemu::ShouldFail(rkemu::FaultPoint::kMppEncHeader)) return MPP_NOK;
      return encoder.GetHeaders(packet);
    }
    default:
      return MPP_NOK;
  }
}

MPP_RET Control(MppCtx ctx, MpiCmd cmd, MppParam param) {
  Context* context = AsContext(ctx);
  if (context == nullptr) return MPP_ERR_NULL_PTR;
  if (rkemu::ShouldFail(rkemu::FaultPoint::kMppControl)) return MPP_NOK;
  // Handled before the session is looked up, so the timeout can be set on either kind of context
  // and even before mpp_init.
  if (cmd == MPP_SET_OUTPUT_TIMEOUT) return ControlTimeout(context, param);
  if (context->decoder) return ControlDecoder(*context->decoder, cmd, param);
  if (context->encoder) return ControlEncoder(*context->encoder, cmd, param);
  return MPP_ERR_INIT;
}

// One table serves all contexts, so the functions keep their state in the context they are given.
// The entries are positional and must follow the member order of MppApi.
MppApi g_api = {
    sizeof(MppApi), kEmulatedApiVersion, DecodePutPacket, DecodeGetFrame,
    EncodePutFrame, EncodeGetPacket,     Reset,           Control,
};

}  // namespace
}  // namespace rkemu::mpp

using namespace rkemu::mpp;

extern "C" {

// Both outputs are nulled first, so they stay null on failure. The new context still needs
// mpp_init before it can code anything.
MPP_RET mpp_create(MppCtx* ctx, MppApi** mpi) {
  if (ctx == nullptr || mpi == nullptr) return MPP_ERR_NULL_PTR;
  *ctx = nullptr;
  *mpi = nullptr;
  if (rkemu::ShouldFail(rkemu::FaultPoint::kMppCreate)) return MPP_ERR_MALLOC;
  *ctx = new Context;
  *mpi = &g_api;
  return MPP_OK;
}

MPP_RET mpp_init(MppCtx ctx, MppCtxType type, MppCodingType coding) {
  Context* context = AsContext(ctx);
  if (context == nullptr) return MPP_ERR_NULL_PTR;
  // A second init is refused, as it would otherwise replace a session in use or leave both kinds
  // present.
  if (context->initialised) return MPP_ERR_INIT;
  if (type != MPP_CTX_DEC && type != MPP_CTX_ENC) return MPP_ERR_VALUE;
  if (coding != MPP_VIDEO_CodingAVC && coding != MPP_VIDEO_CodingHEVC &&
      coding != MPP_VIDEO_CodingMJPEG)
    return MPP_ERR_VALUE;
  if (rkemu::ShouldFail(rkemu::FaultPoint::kMppInit)) return MPP_ERR_INIT;
  if (type == MPP_CTX_ENC) {
    context->encoder = std::make_unique<EncoderSession>(coding);
  } else {
    context->decoder = std::make_unique<DecoderSession>(coding);
  }
  // Set last, so a context whose init was refused stays uninitialised and can be tried again.
  context->initialised = true;
  return MPP_OK;
}

// The operation table is static and is not freed; the caller's handle is not cleared.
MPP_RET mpp_destroy(MppCtx ctx) {
  Context* context = AsContext(ctx);
  if (context == nullptr) return MPP_ERR_NULL_PTR;
  delete context;
  return MPP_OK;
}

}  // extern "C"
