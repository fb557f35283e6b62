#include "world/sequence_elements.h"

#include <vector>

#include "core/console.h"
#include "world/room.h"
#include "world/room_layers.h"

namespace {
SequenceElementServices s_services{};
}  // namespace

void Layers_SetSequenceElementServices(const SequenceElementServices& services) { s_services = services; }

void Layers_BuildSequenceElement(CRoom* room, LayerElement* element) {
    if (!element || element->type != kLayerElementSequence || element->sequenceInstance >= 0) return;
    const int32_t id = element->id;
    if (s_services.build) s_services.build(element);
    const int32_t instance = element->sequenceInstance;
    if (instance < 0) {
        // It stays unbuilt (and out of the room's list) until the next try.
        g_DebugConsole->Output("Couldn't create new sequence instance for layer element\n");
        return;
    }
    if (room) Room_AddSequenceElement(room, id);
    // Scripts may run from here on: the element is not touched again.
    if (s_services.built) s_services.built(instance);
}

void Layers_BuildSequenceElements(CRoom* room) {
    if (!room) return;
    // By id: a Create method may add or remove layers and elements.
    std::vector<int32_t> ids;
    for (RoomLayer& layer : room->layers.layers)
        for (LayerElement& element : layer.elements)
            if (element.type == kLayerElementSequence && element.sequenceInstance < 0) ids.push_back(element.id);
    for (int32_t id : ids) {
        const LayerElementRef ref = Layers_FindElement(&room->layers, id);
        if (ref && ref.element) Layers_BuildSequenceElement(room, ref.element);
    }
}

void Layers_ReleaseSequenceElements(CRoom* room) {
    if (!room) return;
    // By id: a Clean Up method may add or remove layers and elements.
    std::vector<int32_t> ids;
    for (RoomLayer& layer : room->layers.layers)
        for (LayerElement& element : layer.elements)
            if (element.type == kLayerElementSequence && element.sequenceInstance >= 0) ids.push_back(element.id);
    for (int32_t id : ids) {
        const LayerElementRef ref = Layers_FindElement(&room->layers, id);
        if (ref && ref.element) Layers_ReleaseSequenceElement(room, ref.element);
    }
}

void Layers_ReleaseSequenceElement(CRoom* room, LayerElement* element) {
    if (!element || element->type != kLayerElementSequence) return;
    // The release runs a Clean Up method: it works on a copy, the element
    // having left the list first.
    LayerElement released = *element;
    element->sequenceInstance = -1;
    if (room) Room_RemoveSequenceElement(room, released.id);
    if (released.sequenceInstance >= 0 && s_services.release) s_services.release(&released);
}
