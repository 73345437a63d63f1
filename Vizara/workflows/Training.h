// Training the recogniser from the member table: the ten pictures of every member, walked in
// record order (member i of the network is record i), through the shared recogniser steps.
// No user interface: the training command, the collection worker and the benchmark call it.
#pragma once

#include "Database.h"
#include "Recogniser.h"

namespace vizara {

// Opens "SELECT * FROM faceinf", reads photo1 ... photo10 of the first `members` records,
// closes the recordset, trains (TrainRecogniser reports 20 ... 90 %) into a new model
// generation tied to those members' record keys and to `cell` (the Cell setting Neurox reads
// through its address), puts it in place with the DimentionR and DimentionC settings, and
// reports 100 %. A table with fewer records than `members`, or a picture that is not 4096
// bytes, is a CDatabaseError raised before any model file changes; a model that cannot be
// written whole is a CModelError, and the previous model stays in use.
TrainingResult TrainFromMemberTable(db::CRecordset& recordset, db::CConnection& connection, int members, int epochs,
                                    int stopGene, int cell, const TrainingProgress& progress = {});

}  // namespace vizara
