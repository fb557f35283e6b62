// Sequence elements (layer element type 8) and the sequence subsystem: the
// world keeps the elements, the sequence subsystem their playing state. A
// sequence element of a running room is built (it gets a sequence instance,
// its index in the element, and joins the room's list of sequence elements
// in order of addition) and released (its instance is destroyed and it
// leaves the list) through the record below, which src/sequence fills.
//
// Built: every unbuilt sequence element of a run-time room when the room
// starts (a new copy of its definition, or a kept persistent room visited
// again), once the room is current with its instances and before their
// creation events, and elements added to the running room with the build
// flag. An element whose instance cannot be made says so ("Couldn't create
// new sequence instance for layer element") and stays unbuilt, out of the
// room's list, until the room's next start. Released: every built element of
// a room being left (kept or not: a kept room's elements get new instances at
// its next visit; its own instances have left the id map by then, so those
// its sequences made stay with it), an element removed from its layer, its
// layer removed, and every element of a room being emptied (game end).
// Without the record nothing is built and a released element only leaves the
// list. Main thread only.
#pragma once

#include <cstdint>

class CRoom;
struct LayerElement;

struct SequenceElementServices {
    // Gives the element a new sequence instance: its index in
    // element->sequenceInstance (-1 when none could be made).
    void (*build)(LayerElement* element);
    // Destroys the element's sequence instance (an index naming none does
    // nothing); it may run scripts, and is given a copy of the element.
    void (*release)(LayerElement* element);
    // After a built element joined the room's list: the instance's Create
    // method (scripts may run).
    void (*built)(int32_t sequenceInstance);
};
void Layers_SetSequenceElementServices(const SequenceElementServices& services);

// Builds an unbuilt sequence element of the room and adds it to the room's list.
void Layers_BuildSequenceElement(CRoom* room, LayerElement* element);
// Every unbuilt sequence element of the room, in layer and element order.
void Layers_BuildSequenceElements(CRoom* room);
// Releases every built sequence element of the room, in layer and element order.
void Layers_ReleaseSequenceElements(CRoom* room);
// Releases a built sequence element: its instance goes, its index becomes -1,
// and it leaves the list of the room (null: of no room).
void Layers_ReleaseSequenceElement(CRoom* room, LayerElement* element);
