/*
 * Loads a Parakeet model together with one recognition state, then runs whole takes through that
 * pair, handing a failure from either step back as the error.
 */
#include "parakeet_engine.hpp"

#include <vector>

#include "sys/text.hpp"

namespace quedra::bench {

Result<ParakeetModel> load_parakeet(const std::string& path) {
    auto model = engine::load(path, engine::Engine::parakeet);
    if (!model) return Result<ParakeetModel>::failure(model.error());
    auto state = (*model)->make_state();
    if (!state) return Result<ParakeetModel>::failure(state.error());
    return ParakeetModel{std::move(*model), std::move(*state)};
}

Result<std::string> recognise_parakeet(ParakeetModel& model, std::span<const float> samples,
                                       int threads) {
    // The samples are copied into a vector here, so a caller timing this call also times that
    // copy.
    auto text = model.model->recognise(*model.state,
                                       std::vector<float>(samples.begin(), samples.end()),
                                       {.threads = threads});
    if (!text) return text;
    return sys::fold_lines(*text);
}

}  // namespace quedra::bench
