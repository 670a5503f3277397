/*
 * Defines the enumeration result that asks for a larger buffer.
 */
#pragma once

#define ERROR_BUFFER_TOO_SMALL 603
