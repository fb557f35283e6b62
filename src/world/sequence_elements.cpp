#include "world/sequence_elements.h"

#include "world/room.h"
#include "world/room_layers.h"

namespace {
SequenceElementServices s_services{};
}  // namespace

void Layers_SetSequenceElementServices(const SequenceElementServices& services) { s_services = services; }

void Layers_BuildSequenceElement(CRoom* room, LayerElement* element) {
    if (!element || element->type != kLayerElementSequence || element->sequenceInstance >= 0) return;
    if (s_services.build) s_services.build(element);
    if (room) Room_AddSequenceElement(room, element->id);
}

void Layers_BuildSequenceElements(CRoom* room) {
    if (!room) return;
    for (RoomLayer& layer : room->layers.layers)
        for (LayerElement& element : layer.elements) Layers_BuildSequenceElement(room, &element);
}

void Layers_ReleaseSequenceElement(CRoom* room, LayerElement* element) {
    if (!element || element->type != kLayerElementSequence) return;
    if (element->sequenceInstance >= 0 && s_services.release) s_services.release(element);
    element->sequenceInstance = -1;
    if (room) Room_RemoveSequenceElement(room, element->id);
}
