#include "qrdecoder/ZXingQRFrameDecoder.h"

// The module's one entry point, looked up by name: a new decoder, which the caller owns.
extern "C" __attribute__((visibility("default"))) QRFrameDecoder *k9_new_qr_frame_decoder()
{
    return new ZXingQRFrameDecoder;
}
