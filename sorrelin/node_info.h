// The node information that gates sorrelin's services: the node's roles (from the role file) and the
// board type (from the root script).
#pragma once

extern bool g_roleIsStorage;
extern bool g_roleIsManagement;
extern bool g_roleIsVbsCompute;
extern bool g_roleIsDpcCompute;
extern bool g_roleIsCompute;
extern bool g_roleIsDpcComputeOnly;
extern int g_serverBaseboardType;
extern int g_rootLoopFlag;  // 1 for the life of the process; every service loop runs while set

// OruGetNodeRole() then LoadNodeBaseBoard(); 0.
int InitNodeInfo();
// Reads the role file's key "role" and sets the role flags (all false when it cannot be read).
void OruGetNodeRole();
// Asks the root script for the board type; 0 whenever the script fails.
void LoadNodeBaseBoard();
int GetNodeBoardType();
void SetNodeBoardType(int type);
// Board types 1, 2, 3, 4, 9 and 10: the maker's own hardware.
bool IsProprietaryServer();
// Test seam: clears the role flags and the board type.
void TEST_ResetNodeInfo();
