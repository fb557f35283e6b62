/*
 * Creates and frees event data and the events that point to it.
 */
#include "skeleton/spine_event.h"

#include "skeleton/spine_alloc.h"

SpineEventData* SpineEventData_Create(const char* name) {
    SpineEventData* data = SPINE_NEW(SpineEventData);
    data->name = SPINE_COPY_TEXT(name);
    return data;
}

void SpineEventData_Dispose(SpineEventData* data) {
    if (!data) return;
    Spine_Free(data->audioPath);
    Spine_Free(data->stringValue);
    Spine_Free(data->name);
    Spine_Free(data);
}

SpineEvent* SpineEvent_Create(SpineEventData* data, float time) {
    SpineEvent* event = SPINE_NEW(SpineEvent);
    // Only the pointer is kept, so the data must outlive the event; SpineEvent_Dispose does not
    // free it.
    event->data = data;
    event->time = time;
    return event;
}

void SpineEvent_Dispose(SpineEvent* event) {
    if (!event) return;
    Spine_Free(event->stringValue);
    Spine_Free(event);
}
