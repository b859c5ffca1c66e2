#pragma once

// Registers the embedded pictures and their XRC file in the toolkit's
// in-memory file system and loads the XRC file into the global XRC
// resource object. Called once, by the resource manager.
void InitXmlResource();
