// The two exception classes. They add neither data nor members to the host's RuntimeException;
// the plug-in raises RegExSearchPatternException for patterns that do not compile and
// RegExException for searches the matcher had to give up.
#include "class_data.h"

VUSKclassDefinition RegExExceptionClass = {
    9,                                  // version
    "RegExException",                   // name
    "RuntimeException",                 // superclassName, a class of the host
    0,                                  // dataSize
    0,                                  // dataOffset, filled by the host
    nullptr,                            // constructor
    nullptr,                            // destructor
    nullptr,                            // properties
    0,                                  // propertyCount
    nullptr,                            // methods
    0,                                  // methodCount
    {0, 0, 0, 0, 0, 0, 0, 0, 0},        // reserved1
    0,                                  // flags
    {0, 0, 0, 0},                       // reserved2
};

VUSKclassDefinition RegExSearchPatternExceptionClass = {
    9,                                  // version
    "RegExSearchPatternException",      // name
    "RegExException",                   // superclassName
    0,                                  // dataSize
    0,                                  // dataOffset, filled by the host
    nullptr,                            // constructor
    nullptr,                            // destructor
    nullptr,                            // properties
    0,                                  // propertyCount
    nullptr,                            // methods
    0,                                  // methodCount
    {0, 0, 0, 0, 0, 0, 0, 0, 0},        // reserved1
    0,                                  // flags
    {0, 0, 0, 0},                       // reserved2
};
