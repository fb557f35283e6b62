// Passes of Update. Animation: the image index advances by the image speed
// (times the sprite's speed) and wraps at most once a frame with one
// Animation End; with no frames (no sprite) nothing wraps. Alarms count down
// only where the event exists; keyboard and mouse events follow the frame's
// input.
#include "world/world_fixture.h"

#include "world/object_prepare.h"
#include "world/update_phase.h"

namespace {

using Animation = WorldTest;

bool FourFrames(int32_t sprite, SpriteInfo* out) {
    if (sprite != 0) return false;
    *out = SpriteInfo{};
    out->frameCount = 4;
    return true;
}
bool SpeedTwoPerFrame(int32_t, float* speed, bool* perGameFrame) {
    *speed = 2;
    *perGameFrame = true;
    return true;
}

TEST_F(Animation, TheIndexWrapsOnceAFrameWithOneAnimationEnd) {
    AddEvent(AddObject(0), EV_OTHER, 7, "end");
    Link();
    const InstanceServices saved = Instance_GetServices();
    InstanceServices services = saved;
    services.spriteInfo = FourFrames;
    Instance_SetServices(services);
    struct Case {
        int32_t sprite;
        float index, speed, after;
        size_t ends;
        float wrapped;  // the wrapped-frame total after the step
    };
    const Case cases[] = {
        {0, 3.5f, 1, 0.5f, 1, 4},    // 4.5 wraps to 0.5
        {0, 0.5f, -1, 3.5f, 1, -4},  // below 0 wraps back
        {0, 1, 1, 2, 0, 0},
        {0, 3, 6, 5, 1, 4},          // 9 wraps once only
        {-1, 7, 1, 8, 0, 0},         // no sprite: no frames, no wrap, no event
    };
    for (const Case& c : cases) {
        m_log.clear();
        Instance* inst = Spawn(0);
        inst->i_spriteindex = c.sprite;
        inst->i_imageindex = c.index;
        inst->i_imagespeed = c.speed;
        Run_AnimateInstances(inst);
        EXPECT_FLOAT_EQ(inst->i_imageindex, c.after) << c.index << " + " << c.speed;
        EXPECT_EQ(m_log.size(), c.ends) << c.index << " + " << c.speed;
        EXPECT_FLOAT_EQ(inst->m_FrameOffset, c.wrapped) << c.index << " + " << c.speed;
    }
    // A sprite whose speed is 2 per game frame doubles the step.
    UpdateServices update{};
    update.spriteSpeed = SpeedTwoPerFrame;
    Run_SetUpdateServices(update);
    Instance* fast = Spawn(0);
    fast->i_spriteindex = 0;
    fast->i_imagespeed = 0.5f;
    Run_AnimateInstances(fast);
    EXPECT_FLOAT_EQ(fast->i_imageindex, 1);
    Run_SetUpdateServices({});
    Instance_SetServices(saved);
}

}  // namespace

namespace {

using UpdatePasses = WorldTest;

TEST_F(UpdatePasses, AnAlarmSetToThreeFiresInTheThirdPassAndOnlyObjectsWithTheEventCount) {
    AddEvent(AddObject(0), EV_ALARM, 0, "ring");
    AddObject(1);
    Link();
    ObjectLists_Build();
    Instance* inst = Spawn(0);
    Instance* other = Spawn(1);
    inst->SetAlarm(0, 3);
    other->SetAlarm(0, 3);
    std::vector<size_t> rings;
    for (int pass = 0; pass < 4; ++pass) {
        Run_AlarmPass();
        rings.push_back(m_log.size());
    }
    EXPECT_EQ(rings, (std::vector<size_t>{0, 0, 1, 1}));
    EXPECT_EQ(inst->GetAlarm(0), -1);
    EXPECT_EQ(other->GetAlarm(0), 3) << "no Alarm 0 event: no count-down";
    inst->SetAlarm(0, 0);  // set to 0 by a script: it stops without firing
    Run_AlarmPass();
    EXPECT_EQ(m_log.size(), 1u);
    EXPECT_EQ(inst->GetAlarm(0), -1);
}

bool KeyA(int32_t key) { return key == 'A'; }
bool NoKey(int32_t) { return false; }

TEST_F(UpdatePasses, AKeyPressedAndReleasedInOneFrameGetsItsThreeEventsThenTheAnyKeyEvents) {
    CObject* object = AddObject(0);
    for (int32_t type : {EV_KEYBOARD, EV_KEYPRESS, EV_KEYRELEASE})
        for (int32_t key : {0, 1, int32_t{'A'}}) AddEvent(object, type, key, "key");
    Link();
    ObjectLists_Build();
    Spawn(0);
    Run_KeyboardPass();  // no input at all: the no-key events
    EXPECT_EQ(m_log, (std::vector<std::string>{"key 0/5/0", "key 0/9/0", "key 0/10/0"}));
    m_log.clear();
    UpdateServices input{};
    input.keyDown = NoKey;
    input.keyPressed = KeyA;
    input.keyReleased = KeyA;
    Run_SetUpdateServices(input);
    Run_KeyboardPass();
    Run_SetUpdateServices({});
    EXPECT_EQ(m_log, (std::vector<std::string>{"key 0/5/65", "key 0/9/65", "key 0/10/65", "key 0/5/1", "key 0/9/1",
                                               "key 0/10/1"}));
}

bool s_leftDown = false;
bool s_over = false;
bool LeftPressed(int32_t button) { return button == 1 && s_leftDown; }
bool Over(Instance*, float, float) { return s_over; }

TEST_F(UpdatePasses, MouseButtonsUnderTheMouseThenEnterAndLeave) {
    CObject* object = AddObject(0);
    for (int32_t subtype : {0, 3, 4, 12, 50, 53, 10, 11}) AddEvent(object, EV_MOUSE, subtype, "m");
    Link();
    ObjectLists_Build();
    Spawn(0);
    UpdateServices mouse{};
    mouse.buttonDown = LeftPressed;
    mouse.buttonPressed = LeftPressed;
    mouse.collidesWithPoint = Over;
    Run_SetUpdateServices(mouse);
    s_leftDown = s_over = true;
    Run_MousePass();
    EXPECT_EQ(m_log, (std::vector<std::string>{"m 0/6/4", "m 0/6/12", "m 0/6/53", "m 0/6/0", "m 0/6/50",
                                               "m 0/6/10"}));
    m_log.clear();
    Run_MousePass();  // still over: no second Mouse Enter
    EXPECT_EQ(m_log, (std::vector<std::string>{"m 0/6/4", "m 0/6/12", "m 0/6/53", "m 0/6/0", "m 0/6/50"}));
    m_log.clear();
    s_leftDown = s_over = false;
    Run_MousePass();  // no button, not under the mouse: only Mouse Leave
    EXPECT_EQ(m_log, (std::vector<std::string>{"m 0/6/11"}));
    Run_SetUpdateServices({});
}

}  // namespace
