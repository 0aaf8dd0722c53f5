// The spare texts: each comes empty, whatever its last user left in it, and
// a room handed back serves the next one; threads never share one.
#include <string.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/texto_reutilizado.h"

TEST(TextoReutilizado, ChegaVazioComOEspacoDoAnterior) {
    const char* espaco = nullptr;
    {
        TextoReutilizado t;
        t->assign(200000, 'x');
        espaco = t->data();
    }
    TextoReutilizado u;
    EXPECT_TRUE(u->empty());
    EXPECT_GE(u->capacity(), 200000u);
    EXPECT_EQ(espaco, u->data());
    // Two at once are two texts.
    TextoReutilizado v;
    v->assign("outro");
    u->assign("um");
    EXPECT_EQ("um", *u);
    EXPECT_EQ("outro", *v);
}

TEST(TextoReutilizado, ThreadsEscrevemCadaUmaNoSeu) {
    std::vector<std::thread> threads;
    std::vector<int> erros(6, 0);
    for (int i = 0; i < 6; i++) {
        threads.emplace_back([i, &erros] {
            for (int vez = 0; vez < 300; vez++) {
                TextoReutilizado t;
                if (!t->empty()) erros[i]++;
                t->assign(1000 + (size_t)vez * 37, (char)('a' + i));
                std::this_thread::yield();
                if (t->find_first_not_of((char)('a' + i)) != std::string::npos) erros[i]++;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 6; i++) EXPECT_EQ(0, erros[i]) << i;
}
