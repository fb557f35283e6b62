// What the rollback process tests write their games with: string joins,
// members of structs and instances, and -playback files of chosen keys.
#pragma once

#include <fstream>
#include <functional>
#include <string>

#include "input/input_file.h"
#include "input/input_state.h"
#include "support/script_asm.h"

// left + right (texts join).
inline Expr Join(const Expr& left, const Expr& right) { return {left.code + right.code + "add.v.v\n"}; }
inline Expr Text(const Expr& value) { return Call("string", {value}); }
// target.member, target.member = value.
inline Expr MemberOf(const Expr& target, const std::string& member) {
    return {target.code + "pushi -9\npush.v var:" + member + ":0x80000000\n"};
}
inline std::string SetMemberOf(const Expr& target, const std::string& member, const Expr& value) {
    return value.code + target.code + "pushi -9\npop.v.v 0 var:" + member + ":0x80000000\n";
}

// A -playback file of `frames` frame records, each frame's state set by `fill`.
inline std::string WritePlaybackFile(const std::string& path, int frames,
                                     const std::function<void(int frame, InputState& state)>& fill) {
    std::ofstream out(path, std::ios::binary);
    for (int frame = 0; frame < frames; ++frame) {
        InputState state{};
        fill(frame, state);
        uint8_t record[kInputFileFrameSize];
        InputFile_EncodeFrame(state, record);
        out.write(reinterpret_cast<const char*>(record), sizeof record);
    }
    return path;
}
