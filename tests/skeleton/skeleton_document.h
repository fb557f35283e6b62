// A skeleton document read for a test: the hand-written atlas fixture, the
// reader over it and the skeleton data it read (null with the reader's error
// on a bad document), disposed together. Also keeps the y-down switch as the
// test asks and puts it back.
#pragma once

#include <string>

#include "skeleton/spine_atlas.h"
#include "skeleton/spine_skeleton.h"
#include "skeleton/spine_skeleton_data.h"
#include "skeleton/spine_skeleton_json.h"
#include "skeleton_fixtures.h"

class SkeletonDocument {
public:
    explicit SkeletonDocument(const std::string& json, int32_t yDown = 0)
        : atlasText_(ReadSkeletonFixture("hero.atlas")), savedYDown_(SpineBone_GetYDown()) {
        SpineBone_SetYDown(yDown);
        atlas_ = SpineAtlas_Create(atlasText_.data(), static_cast<int32_t>(atlasText_.size()), "", nullptr);
        reader_ = SpineSkeletonJson_Create(atlas_);
        data_ = SpineSkeletonJson_ReadSkeletonData(reader_, json.c_str());
    }
    ~SkeletonDocument() {
        SpineSkeletonData_Dispose(data_);
        SpineSkeletonJson_Dispose(reader_);
        SpineAtlas_Dispose(atlas_);
        SpineBone_SetYDown(savedYDown_);
    }
    SkeletonDocument(const SkeletonDocument&) = delete;
    SkeletonDocument& operator=(const SkeletonDocument&) = delete;

    SpineSkeletonData* data() const { return data_; }
    const char* error() const { return reader_->error ? reader_->error : ""; }

private:
    std::string atlasText_;
    int32_t savedYDown_;
    SpineAtlas* atlas_ = nullptr;
    SpineSkeletonJson* reader_ = nullptr;
    SpineSkeletonData* data_ = nullptr;
};
