// Data-receive thread: attaches peers to data contexts and runs the passes that read the video
// and audio streams and hand their frames to the media consumer (quevo_dat_deliver).
#include "quevo/src/quevo_media.h"

#include <cinttypes>

namespace quevo {

int dat_r_init(peer_t* peer) {
    if (!peer)
        return QUEVO_ERR_PARAM;
    quevo_instance_t* inst = peer->inst;
    if (!inst)
        return QUEVO_ERR_INSTANCE;
    if (inst->params.data_mode == QUEVO_DATA_NONE) {
        quevo_log(2, "warn(0x%016" PRIxPTR "): dat_r_init is not required for peer(%" PRIdPTR ")\n",
                  reinterpret_cast<uintptr_t>(inst), peer->handle);
        return 0;
    }
    std::lock_guard<std::mutex> guard(inst->dat_ctx_list.lock);
    th_ctx_t* ctx = th_ctx_get(inst, CTX_DAT);
    if (!ctx)
        return QUEVO_ERR_THREAD;
    th_ctx_attach(ctx, peer);
    return 0;
}

void DataRecvThread(th_ctx_t* ctx) {
    quevo_log(0, "++ ctx DataRecvThread thread 0x%08x\n",
              static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    try {
        int swap_count = 0;
        while (!th_ctx_should_end(ctx))
            dat_r_media_pass(ctx, &swap_count);
    } catch (...) {
        quevo_log(0, "error 3 in DataRecvThread exception!");
        ctx->run.store(0);
        th_ctx_should_end(ctx);
    }
    th_ctx_finish(ctx);
}

} // namespace quevo
