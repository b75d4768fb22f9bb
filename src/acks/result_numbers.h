// Which result file numbers a folder's names use ("KX&&ACK.nnnnn", or "KX&#ACK.nnnnn" while one is
// being processed), kept up to date across the calls of a process.
//
// A new result file takes the lowest number that neither name uses. Reading the folder for every new
// file made a batch's cost grow with the square of its size (E_IN fills as the batch goes). So the
// folder is read once and then followed through the kernel's change notifications (inotify), which
// report every name that any process creates, removes or renames there before that call returns:
// the answer stays the folder's state at the moment of asking. Where notifications are not to be had
// or do not report every change (a network file system), overflowed, or the folder was replaced,
// the folder is read again. Thread-safe; a child process
// after fork() follows the folder on its own and never reads its parent's notifications.
#pragma once

#include <string>

namespace kx {

// The lowest number from `from` up, below `limit` (1000 for three digits, 100000 for five), that
// neither name of `digits` digits uses in `folder` (ending with '/'); `limit` when all are used. A
// folder that cannot be read shows every number free: link() still refuses a name that is in use.
int LowestFreeResultNumber(const std::string& folder, int digits, int limit, int from);

}  // namespace kx
