/*
 * Holds one copy of the platform's service record and one of the screen it last reported, and
 * passes every new display size on to the back end. A successful create must come before a screen
 * change has any effect. Destroying clears the screen record but keeps the services, so a device
 * can be created again.
 */
#include "graphics/graphics_device.h"

#include "graphics/graphics_backend.h"
#include "graphics/render_targets.h"

namespace {
GraphicsDeviceServices s_services{};
GraphicsDeviceInfo s_info{};
bool s_created = false;
}  // namespace

void GraphicsDevice_SetServices(const GraphicsDeviceServices& services) { s_services = services; }
const GraphicsDeviceServices& GraphicsDevice_GetServices() { return s_services; }

bool GraphicsDevice_Create(int32_t width, int32_t height) {
    if (!s_services.createDevice) return false;
    // Filled as a local, so a failed call leaves the earlier record intact.
    GraphicsDeviceInfo info{};
    if (!s_services.createDevice(width, height, &info)) return false;
    s_info = info;
    s_created = true;
    GR_SetDisplaySize(info.displayWidth, info.displayHeight);
    return true;
}

void GraphicsDevice_ScreenChanged(const GraphicsDeviceInfo& info) {
    if (!s_created) return;
    s_info = info;
    GR_SetDisplaySize(info.displayWidth, info.displayHeight);
    Graphics::InitRenderTargets(info.screenFramebuffer, info.displayWidth, info.displayHeight);
}

void GraphicsDevice_Destroy() {
    if (s_created && s_services.destroyDevice) s_services.destroyDevice();
    s_created = false;
    s_info = GraphicsDeviceInfo{};
}

const GraphicsDeviceInfo& GraphicsDevice_Info() { return s_info; }
