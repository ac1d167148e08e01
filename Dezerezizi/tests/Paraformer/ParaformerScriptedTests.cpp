// Filled with the Paraformer packs.
