// What the MLP encoder and decoder hold of libavcodec: the codec context,
// a frame and a packet, released together.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <string>

struct CodecParts {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    CodecParts() = default;
    CodecParts(const CodecParts&) = delete;
    CodecParts& operator=(const CodecParts&) = delete;
    ~CodecParts();
};

// Allocates the three for `codec`; ends the run when memory runs out.
void codec_parts_alloc(CodecParts* parts, const AVCodec* codec);
// libavcodec's text for an error code.
std::string codec_error_text(int rc);
