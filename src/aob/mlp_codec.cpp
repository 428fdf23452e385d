/*
 * Allocates and releases one codec's libavcodec objects as a set, and turns libavcodec error codes
 * into text.
 */
#include "aob/mlp_codec.h"

#include "common/messages.h"

CodecParts::~CodecParts()
{
    // These functions accept null members, so a partly allocated set can be released too.
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
}

void codec_parts_alloc(CodecParts* parts, const AVCodec* codec)
{
    parts->context = avcodec_alloc_context3(codec);
    parts->frame = av_frame_alloc();
    parts->packet = av_packet_alloc();
    if (!parts->context || !parts->frame || !parts->packet)
        fatal("Out of memory for libavcodec's %s\n", codec->name);
}

std::string codec_error_text(int rc)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, text, sizeof text);
    return text;
}
