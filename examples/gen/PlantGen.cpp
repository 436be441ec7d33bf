// A host from a schema: PlantDb.h, which the build has textdb gen write from plant.schema, holds
// the records, their definitions and the database. Loads a plant file, sorts its valves by tag
// and stores it.   plant_gen IN OUT
#include "PlantDb.h"

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: plant_gen IN OUT\n", stderr);
        return 2;
    }
    CPlantDb db;
    try {
        if (!db.Load(argv[1]))
            return 2;
        std::vector<PLANT_VALVE>& arrValves = db.m_ValveDef.m_arrRecs;
        CMemoSort sorter(g_arrPlantValveFields, CPlantValveDef::NUM_FIELDS);
        const int arrOrder[] = {CPlantValveDef::FIELD_TAG};
        sorter.SetOrder(arrOrder, 1);
        if (!arrValves.empty())
            sorter.Sort(arrValves.data(), static_cast<int>(arrValves.size()), sizeof(PLANT_VALVE));
        return db.Store(argv[2]) ? 0 : 2;
    } catch (CException* pException) {  // bad data (CTextDbException) or a file that failed
        char szMessage[512];
        pException->GetErrorMessage(szMessage, sizeof szMessage);
        std::fprintf(stderr, "%s\n", szMessage);
        pException->Delete();
        return 1;
    }
}
