// Graphics "ready" over a GL recorder that answers every call itself: the
// back end's logic and the GL calls it makes, without a device.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "graphics/graphics_backend.h"
#include "graphics/matrix_set.h"
#include "graphics/render_states.h"
#include "graphics/render_targets.h"
#include "support/gl_recorder.h"

class StubGraphicsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_gl = std::make_unique<GLRecorder>(GLRecorder::Mode::Stub);
        g_Graphics = GraphicsBackendState{};
        g_Graphics.ready = true;
        g_RenderStates = RenderStateManager();
        MatrixSet_Reset();
        Graphics::InitRenderTargets(7, 64, 64);
    }
    void TearDown() override {
        g_Graphics = GraphicsBackendState{};
        g_RenderStates = RenderStateManager();
        m_gl.reset();
    }
    GLRecorder& gl() { return *m_gl; }

    std::unique_ptr<GLRecorder> m_gl;
};
