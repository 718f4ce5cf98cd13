#pragma once

// The user's answers to a kind of modal question, queued by tests, and a record of each question
// asked. A question with no answer queued ends the process naming it: a test that forgot an answer
// fails at once instead of hanging.

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace AppKitPlatform {

template <typename Answer, typename Record>
class AnswerQueue
{
public:
    void queue(Answer answer)
    {
        std::lock_guard lock(fLock);
        fAnswers.push_back(std::move(answer));
    }

    Answer take(Record record, const std::string& question)
    {
        std::lock_guard lock(fLock);
        if (fAnswers.empty()) {
            std::fprintf(stderr, "%s: no answer queued\n", question.c_str());
            std::abort();
        }
        fRecords.push_back(std::move(record));
        Answer answer = std::move(fAnswers.front());
        fAnswers.pop_front();
        return answer;
    }

    std::vector<Record> records() const
    {
        std::lock_guard lock(fLock);
        return fRecords;
    }

    void reset()
    {
        std::lock_guard lock(fLock);
        fAnswers.clear();
        fRecords.clear();
    }

private:
    mutable std::mutex fLock;
    std::deque<Answer> fAnswers;
    std::vector<Record> fRecords;
};

} // namespace AppKitPlatform
