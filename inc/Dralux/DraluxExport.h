/*
 * Makes marked classes and functions visible outside the shared library.
 */
#pragma once

#define DRALUX_API __attribute__((visibility("default")))
