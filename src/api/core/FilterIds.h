#pragma once

namespace hv::api {

// The numeric list identifiers the API expects in a request's "filter" parameter, per kind of list.
// -1 means not configured.
struct FilterIds {
    struct Countries {
        int all = -1;
        int serversCandidates = -1;
        int generalServers = -1;
    };
    struct Downloading {
        int all = -1;
        int serversCandidates = -1;
    };
    struct Streaming {
        int all = -1;
        int serversCandidates = -1;
    };
    struct Cities {
        int all = -1;
        int serversCandidates = -1;
        int allCityServers = -1;
        int allCitiesForACountry = -1;
        int allStatistics = -1;
    };
    struct Servers {
        int smartCandidates = -1;
    };

    Countries countries;
    Downloading downloading;
    Streaming streaming;
    Cities cities;
    Servers servers;
    int defaultFavorites = -1;
};

}  // namespace hv::api
