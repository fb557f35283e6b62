// The collector's built-ins: gc_collect, gc_enable, gc_is_enabled,
// gc_get_stats, gc_target_frame_time and gc_get_target_frame_time.
#pragma once

void GC_InitFunctions();
