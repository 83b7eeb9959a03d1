// Runs a piece of a test in a forked child, so that every case starts from the kit's initial
// globals, and brings back what the child reports: a set of named fields as texts.
#pragma once
#include <functional>
#include <map>
#include <string>

using Fields = std::map<std::string, std::string>;

// Runs body in a child process and returns the fields it reported. A child that crashes or
// hangs (over 20 s) reports the single field "child" with what happened.
Fields in_child(const std::function<Fields()>& body);

// The session globals a drop-file reader writes, by name ("port", "fullname", "user.city", ...).
Fields session_fields();

// Fixture helper: lines joined by the line end, each line followed by it.
std::string lines_of(const std::initializer_list<std::string>& lines, const std::string& end = "\r\n");
