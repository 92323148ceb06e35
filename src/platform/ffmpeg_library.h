#pragma once

// FFmpeg's functions, called through the libraries opened at the first call rather than at the
// program's start: libavformat and libavcodec bring more than a hundred libraries with them, which
// every start of the program (and of each test) would otherwise load, whether it decodes or not.
// Call them as ffmpeg::name(...); the program does not link FFmpeg, so a direct call does not link.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <utility>

namespace aurelin::ffmpeg {

// The address of FFmpeg's function name, opening the libraries at the first call. A library or
// function that is missing stops the program with its name, as a missing library at start would.
[[nodiscard]] void* libraryFunction(const char* name);

// Opens the libraries now. While they open, other threads wait to start a thread or to load a
// plug-in, for a tenth of a second or more.
void openLibraries();
// Opens the libraries once, on a thread of their own (platform/library_opening.h), so that the
// first decode after the start does not wait for them. Main thread.
void openLibrariesAhead();

#define AURELIN_FFMPEG_FUNCTION(name)                                                               \
    template <typename... Arguments>                                                               \
    inline decltype(auto) name(Arguments&&... arguments)                                            \
    {                                                                                               \
        static const auto function = reinterpret_cast<decltype(&::name)>(libraryFunction(#name));  \
        return function(std::forward<Arguments>(arguments)...);                                    \
    }

AURELIN_FFMPEG_FUNCTION(av_audio_fifo_alloc)
AURELIN_FFMPEG_FUNCTION(av_audio_fifo_free)
AURELIN_FFMPEG_FUNCTION(av_audio_fifo_read)
AURELIN_FFMPEG_FUNCTION(av_audio_fifo_size)
AURELIN_FFMPEG_FUNCTION(av_audio_fifo_write)
AURELIN_FFMPEG_FUNCTION(av_channel_layout_copy)
AURELIN_FFMPEG_FUNCTION(av_channel_layout_default)
AURELIN_FFMPEG_FUNCTION(av_channel_layout_uninit)
AURELIN_FFMPEG_FUNCTION(av_dict_free)
AURELIN_FFMPEG_FUNCTION(av_dict_set)
AURELIN_FFMPEG_FUNCTION(av_dict_set_int)
AURELIN_FFMPEG_FUNCTION(av_find_best_stream)
AURELIN_FFMPEG_FUNCTION(av_frame_alloc)
AURELIN_FFMPEG_FUNCTION(av_frame_free)
AURELIN_FFMPEG_FUNCTION(av_frame_get_buffer)
AURELIN_FFMPEG_FUNCTION(av_frame_make_writable)
AURELIN_FFMPEG_FUNCTION(av_frame_unref)
AURELIN_FFMPEG_FUNCTION(av_free)
AURELIN_FFMPEG_FUNCTION(av_freep)
AURELIN_FFMPEG_FUNCTION(av_get_media_type_string)
AURELIN_FFMPEG_FUNCTION(av_interleaved_write_frame)
AURELIN_FFMPEG_FUNCTION(av_malloc)
AURELIN_FFMPEG_FUNCTION(av_new_packet)
AURELIN_FFMPEG_FUNCTION(av_opt_set)
AURELIN_FFMPEG_FUNCTION(av_packet_alloc)
AURELIN_FFMPEG_FUNCTION(av_packet_free)
AURELIN_FFMPEG_FUNCTION(av_packet_move_ref)
AURELIN_FFMPEG_FUNCTION(av_packet_rescale_ts)
AURELIN_FFMPEG_FUNCTION(av_packet_unref)
AURELIN_FFMPEG_FUNCTION(av_read_frame)
AURELIN_FFMPEG_FUNCTION(av_rescale_q)
AURELIN_FFMPEG_FUNCTION(av_strerror)
AURELIN_FFMPEG_FUNCTION(av_write_frame)
AURELIN_FFMPEG_FUNCTION(av_write_trailer)
AURELIN_FFMPEG_FUNCTION(avcodec_alloc_context3)
AURELIN_FFMPEG_FUNCTION(avcodec_find_encoder)
AURELIN_FFMPEG_FUNCTION(avcodec_find_encoder_by_name)
AURELIN_FFMPEG_FUNCTION(avcodec_free_context)
AURELIN_FFMPEG_FUNCTION(avcodec_get_name)
AURELIN_FFMPEG_FUNCTION(avcodec_open2)
AURELIN_FFMPEG_FUNCTION(avcodec_parameters_copy)
AURELIN_FFMPEG_FUNCTION(avcodec_parameters_from_context)
AURELIN_FFMPEG_FUNCTION(avcodec_parameters_to_context)
AURELIN_FFMPEG_FUNCTION(avcodec_receive_frame)
AURELIN_FFMPEG_FUNCTION(avcodec_receive_packet)
AURELIN_FFMPEG_FUNCTION(avcodec_send_frame)
AURELIN_FFMPEG_FUNCTION(avcodec_send_packet)
AURELIN_FFMPEG_FUNCTION(avformat_alloc_context)
AURELIN_FFMPEG_FUNCTION(avformat_alloc_output_context2)
AURELIN_FFMPEG_FUNCTION(avformat_close_input)
AURELIN_FFMPEG_FUNCTION(avformat_find_stream_info)
AURELIN_FFMPEG_FUNCTION(avformat_free_context)
AURELIN_FFMPEG_FUNCTION(avformat_new_stream)
AURELIN_FFMPEG_FUNCTION(avformat_open_input)
AURELIN_FFMPEG_FUNCTION(avformat_write_header)
AURELIN_FFMPEG_FUNCTION(avio_alloc_context)
AURELIN_FFMPEG_FUNCTION(avio_close_dyn_buf)
AURELIN_FFMPEG_FUNCTION(avio_closep)
AURELIN_FFMPEG_FUNCTION(avio_context_free)
AURELIN_FFMPEG_FUNCTION(avio_flush)
AURELIN_FFMPEG_FUNCTION(avio_open)
AURELIN_FFMPEG_FUNCTION(avio_open_dyn_buf)
AURELIN_FFMPEG_FUNCTION(swr_alloc_set_opts2)
AURELIN_FFMPEG_FUNCTION(swr_convert)
AURELIN_FFMPEG_FUNCTION(swr_free)
AURELIN_FFMPEG_FUNCTION(swr_get_out_samples)
AURELIN_FFMPEG_FUNCTION(swr_init)
AURELIN_FFMPEG_FUNCTION(swr_set_matrix)
AURELIN_FFMPEG_FUNCTION(sws_freeContext)
AURELIN_FFMPEG_FUNCTION(sws_getCachedContext)
AURELIN_FFMPEG_FUNCTION(sws_scale)

#undef AURELIN_FFMPEG_FUNCTION

} // namespace aurelin::ffmpeg
