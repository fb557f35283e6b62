// Random games of object graphs for the collector's tests: from a seed, a
// game that makes, changes, drops and checks object graphs frame by frame
// while it makes garbage, with what it must print worked out beside it.
//
// Six global holders each hold an array of numbers in one of these ways: the
// array itself, a struct's member beside a string ({s: "abab..", a: [...]}),
// the first entry of a ds_list, an instance's variable, an instance held by
// a struct ({i: instance}), or a method bound to an instance that returns its
// variable. Each frame runs a few random operations on the holders: a new
// holder in place of the old one; a new array stored by a live instance into
// its own variable; the array grown (array_push), resized past
// and below the five elements an array keeps in its own block, or an element
// set; an element written through a reference taken before a call that
// resizes the same array (a[0][f()] = v, the reference held across f); the
// holder's instance destroyed (it stays held); a built-in error caught
// (try/catch); gc_collect; a room change (which ends the instances of the
// room left, still held). Every frame also makes and drops `garbage` small
// structs. The checks print an array's length, one element and a struct's
// string length, each as "r <value>".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GCRandomGame {
    std::string description;            // make_game text
    std::vector<std::string> expected;  // the "r ..." lines, in order
    bool copyOnWrite = false;
    int frames = 0;
};

struct GCRandomGameOptions {
    int frames = 40;
    int garbage = 300;  // structs made and dropped each frame
    // The element writes through a reference held across a resizing call
    // (in games with copy-on-write off).
    bool elementThroughCalls = true;
};

GCRandomGame GCRandomGame_Make(uint32_t seed, const GCRandomGameOptions& options = {});

// The lines of the output that start with "r ", in order.
std::vector<std::string> GCRandomGame_Results(const std::string& output);
