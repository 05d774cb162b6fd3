// Particle disturbers: pushes, explosions and kills that other objects
// apply to a generator's particles. Not built yet: disturbers register no
// data, so particles keep their own motion.
#include "render/effects/pag_local.h"

// Not built yet (particle disturbers).
void PAG_ParticleMotionDamper(PAG_tdst_Struct_*, PAG_tdst_P_*, PAG_tdst_P_ExtraInfo_*, float) {}
// Not built yet (particle disturbers).
void PAG_ParticleDisperse(PAG_tdst_Struct_*, PAG_tdst_Generator_*, PAG_tdst_P_*, PAG_tdst_P_ExtraInfo_*, float) {}
// Not built yet (particle disturbers): no generator holds disturber data.
void PAG_DeleteGeneratorDisturberData(PAG_tdst_Generator_* generator) { generator->pst_DisturberData = nullptr; }
