// The supporting document a corporation's Quebec return (CO-17) carries, as the corporate e-file
// library gives it out.
#pragma once

#include <cstddef>

// Copies the path of the client's first supporting document into `path` (`size` bytes, cut to
// size - 1 and terminated) and sets *count to how many the client has. False (an empty path, a
// count of 0) when the client has none. The embedded host keeps the paths as print-queue fields of
// form "CO17PJ", field 1, in order.
bool GetCo17AttachmentFileNameFirst(long familyId, long clientId, char* path, std::size_t size, int* count, int* error);
