// Variant out-arguments: strings handed to the host in the host runtime's
// reference-counted UTF-16 blocks, allocated with malloc.
#pragma once

#include "rtl/ustring.h"
#include "setup_library/instkit.h"

// Releases what the variant holds (our string blocks: one reference) and leaves it empty.
void ClearVariant(InstkitVariant* v) noexcept;
// Clears, then writes the null tag. A null variant pointer is ignored.
void SetVariantNull(InstkitVariant* v) noexcept;
// Clears, then writes a string (the empty string is a null pointer with the string tag).
// Raises std::bad_alloc when the block cannot be allocated.
void SetVariantString(InstkitVariant* v, StringView s);

// The text a string variant holds (empty for other tags); for hosts and tests.
String VariantToString(const InstkitVariant& v);
